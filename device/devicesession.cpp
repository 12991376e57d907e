#include "devicesession.h"

#include "devicechecksums.h"
#include "devicefolders.h"
#include "devicelistingfaults.h"
#include "devicelistings.h"
#include "deviceprotocol.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <limits>

namespace {

using Transfer = DeviceFaults::Transfer;
using namespace DeviceProtocol;

constexpr qint64 uploadChunkBytes = 1 << 20;

// The folder id of a request line, when it is a number.
std::optional<qint32> folderIdOf(const QByteArray &line)
{
    const std::optional<qint64> value = decimal(line);
    if (!value || *value < std::numeric_limits<qint32>::min() || *value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(*value);
}

std::unique_ptr<QIODevice> openBuffer(const QByteArray &bytes)
{
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

} // namespace

DeviceSession::DeviceSession(QTcpSocket *socket, const DeviceOptions &options, DeviceChecksums &checksums,
                             QObject *parent)
    : QObject(parent)
    , options(options)
    , checksums(checksums)
    , commandSocket(socket)
    , pieceSizes(options.faults.randomSeed)
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, [this] {
        received += commandSocket->readAll();
        processRequests();
    });
    connect(&streamer, &DeviceStreamer::finished, this, &DeviceSession::onDataSent);
    connect(&streamer, &DeviceStreamer::cutOff, this, &DeviceSession::closeConnections);
    connect(&streamer, &DeviceStreamer::failed, this, &DeviceSession::onDataFailed);
}

DeviceSession::~DeviceSession()
{
    streamer.abort();
    if (upload)
        upload->discard();
    disconnect(dataReadConnection);
    if (commandSocket) {
        // Closing in its destructor, the socket would still signal this session.
        commandSocket->disconnect(this);
        delete commandSocket;
    }
}

void DeviceSession::greet()
{
    const QByteArray first = frame("EA800\nVellumsync device simulator");
    const QByteArray second = frame("EA800\nready");
    if (faults().singleGreeting) {
        writeCommandBytes(first);
    } else if (faults().greetingsInOneWrite) {
        writeCommandBytes(first + second);
    } else {
        writeCommandBytes(first);
        writeCommandBytes(second);
    }
}

void DeviceSession::setDataSocket(QTcpSocket *socket)
{
    if (socket == dataSocket)
        return;
    if (upload && dataSocket) {
        receiveUploadBytes(); // bytes that arrived before the old connection went
        if (upload)
            failUpload(QStringLiteral("data connection closed"));
    }
    disconnect(dataReadConnection);
    dataSocket = socket;
    streamer.setSocket(socket);
    if (socket)
        dataReadConnection = connect(socket, &QTcpSocket::readyRead, this, &DeviceSession::receiveUploadBytes);
}

void DeviceSession::closeConnections()
{
    streamer.abort();
    if (upload) {
        upload->discard();
        upload.reset();
        emit uploadFailed(QString::fromUtf8(uploadName), QStringLiteral("connection closed"));
    }
    received.clear();
    if (dataSocket)
        dataSocket->disconnectFromHost();
    if (commandSocket)
        commandSocket->disconnectFromHost();
}

void DeviceSession::processRequests()
{
    while (!exchangeRunning && commandSocket) {
        const std::optional<QByteArray> request = takeRequest(received);
        if (!request)
            return;
        ++requestCount;
        emit requestReceived(*request);
        if (faults().stallsRequest(requestCount))
            continue;
        answer(*request);
    }
}

void DeviceSession::answer(const QByteArray &request)
{
    const QList<QByteArray> lines = requestLines(request);
    const QByteArray &name = lines.first();
    if (name == "listfile")
        answerListFile(lines);
    else if (name == "xmlfile")
        answerXmlFile(lines);
    else if (name == "downloadfile")
        answerDownloadFile(lines);
    else if (name == "uploadfile")
        answerUploadFile(lines);
    else
        writeFrame("error\nunknown request");
}

void DeviceSession::answerListFile(const QList<QByteArray> &lines)
{
    const QByteArray idText = lines.value(1);
    const std::optional<qint32> id = folderIdOf(idText);
    const std::optional<QString> directory = id ? deviceFolderDirectory(options.root, *id) : std::nullopt;
    QByteArray listing;
    if (directory) {
        QList<ListedFile> files = listedFiles(*directory);
        const bool faulty = faults().hitsListingOf(*id);
        if (faulty)
            files += hostileFiles(faults());
        listing = lineListing(*id, files);
        if (faulty && !listing.isEmpty())
            listing = withListingFlaw(listing, ListingFormat::Line, *id, faults().malformedListing);
    }
    const QByteArray body = "listfile\n" + idText + '\n' + faults().announcedLength(Transfer::Listing, listing.size());
    replyWithData(body, listing, Transfer::Listing);
}

void DeviceSession::answerXmlFile(const QList<QByteArray> &lines)
{
    const QByteArray idText = lines.value(1);
    const std::optional<qint32> id = folderIdOf(idText);
    const std::optional<QString> directory = id ? deviceFolderDirectory(options.root, *id) : std::nullopt;
    QByteArray listing;
    if (directory) {
        QList<ListedFolder> folders = listedFolderTree(*directory);
        const bool faulty = faults().hitsListingOf(*id);
        if (faulty && !faults().hostileNames.isEmpty()) {
            if (folders.isEmpty())
                folders.append(ListedFolder{});
            folders.first().files += hostileFiles(faults());
        }
        if (!folders.isEmpty())
            listing = xmlListing(*id, folders);
        if (faulty && !listing.isEmpty())
            listing = withListingFlaw(listing, ListingFormat::Xml, *id, faults().malformedListing);
    }
    const QByteArray body =
        "xmlfile\n" + idText + '\n' + faults().announcedLength(Transfer::Listing, listing.size()) + "\nXML";
    replyWithData(body, listing, Transfer::Listing);
}

void DeviceSession::answerDownloadFile(const QList<QByteArray> &lines)
{
    const QByteArray idText = lines.value(1);
    const std::optional<qint32> id = folderIdOf(idText);
    const std::optional<QString> directory = id ? deviceFolderDirectory(options.root, *id) : std::nullopt;
    const QByteArray path = fieldValue(lines, "Path=").value_or(QByteArray());
    const QByteArray head = "downloadfile\n" + idText + '\n';

    if (directory && faults().hitsListingOf(*id)) {
        auto withoutLeadingSlashes = [](QByteArray name) {
            while (name.startsWith('/'))
                name.remove(0, 1);
            return name;
        };
        for (const QByteArray &hostileName : faults().hostileNames) {
            if (withoutLeadingSlashes(hostileName) == withoutLeadingSlashes(path)) {
                const QByteArray &content = faults().hostileContent;
                const QByteArray md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().toUpper();
                replyWithData(head + faults().announcedLength(Transfer::File, content.size()) + '\n' + md5, content,
                              Transfer::File);
                return;
            }
        }
    }

    const std::optional<QString> filePath = directory ? fileInFolder(*directory, path) : std::nullopt;
    auto file = filePath ? std::make_unique<QFile>(*filePath) : nullptr;
    const QByteArray md5 = filePath ? checksums.md5Of(*filePath) : QByteArray();
    if (!file || md5.isEmpty() || !file->open(QIODevice::ReadOnly)) {
        replyWithData(head + faults().announcedLength(Transfer::File, 0) + '\n', QByteArray(), Transfer::File);
        return;
    }
    const qint64 length = file->size();
    replyWithData(head + faults().announcedLength(Transfer::File, length) + '\n' + md5, std::move(file), length,
                  Transfer::File);
}

void DeviceSession::answerUploadFile(const QList<QByteArray> &lines)
{
    const std::optional<qint32> id = folderIdOf(lines.value(1));
    const std::optional<QString> directory = id ? deviceFolderDirectory(options.root, *id) : std::nullopt;
    const std::optional<qint64> size = decimal(fieldValue(lines, "Size=").value_or(QByteArray()));
    const QByteArray name = fieldValue(lines, "Name=").value_or(QByteArray());
    const QByteArray md5 = fieldValue(lines, "md5=").value_or(QByteArray());

    QByteArray refusal;
    if (!directory)
        refusal = "unknown folder";
    else if (!size || *size < 0)
        refusal = "bad size";
    else if (!isPlainFileName(name))
        refusal = "bad name";
    else if (!QDir().mkpath(*directory) || !upload.emplace().begin(*directory + QString::fromUtf8(name), *size, md5))
        refusal = "cannot create file";
    if (!refusal.isEmpty()) {
        upload.reset();
        emit uploadFailed(QString::fromUtf8(name), QString::fromUtf8(refusal));
        writeFrame("uploadfile\nrefused\n" + refusal);
        return;
    }

    exchangeRunning = true;
    uploadName = name;
    uploadBytesTaken = 0;
    writeFrame("uploadfile\nready");
    receiveUploadBytes();
}

void DeviceSession::replyWithData(const QByteArray &body, const QByteArray &data, Transfer transfer)
{
    replyWithData(body, openBuffer(data), data.size(), transfer);
}

void DeviceSession::replyWithData(const QByteArray &body, std::unique_ptr<QIODevice> data, qint64 length,
                                  Transfer transfer)
{
    if (length == 0) {
        writeFrame(body);
        return;
    }
    exchangeRunning = true;
    if (faults().dataBeforeReply)
        replyAfterData = body;
    else
        writeFrame(body);
    streamer.setPacing(faults().slowData ? faults().slowChunkBytes : 0, faults().slowPauseMs);
    streamer.start(std::move(data), length, faults().closeLimitFor(transfer));
}

void DeviceSession::onDataSent()
{
    if (replyAfterData) {
        writeFrame(*replyAfterData);
        replyAfterData.reset();
    }
    endExchange();
}

void DeviceSession::onDataFailed(const QString &reason)
{
    qWarning("vellumsync-device: transfer abandoned: %s", qPrintable(reason));
    replyAfterData.reset();
    endExchange();
}

void DeviceSession::receiveUploadBytes()
{
    if (!upload || !dataSocket)
        return;
    const qint64 closeLimit = faults().closeLimitFor(Transfer::Upload);
    while (upload->remaining() > 0) {
        qint64 wanted = qMin(upload->remaining(), uploadChunkBytes);
        if (closeLimit >= 0)
            wanted = qMin(wanted, closeLimit - uploadBytesTaken);
        if (wanted <= 0) {
            closeConnections();
            return;
        }
        const QByteArray chunk = dataSocket->read(wanted);
        if (chunk.isEmpty())
            return;
        upload->write(chunk);
        uploadBytesTaken += chunk.size();
    }
    finishUpload();
}

void DeviceSession::finishUpload()
{
    const DeviceUpload::Outcome outcome = upload->finish();
    const QString filePath = upload->filePath();
    const QByteArray md5 = upload->receivedMd5();
    upload.reset();
    switch (outcome) {
    case DeviceUpload::Outcome::Stored:
        writeFrame("uploadfile\nstored\n" + md5);
        emit uploadStored(filePath);
        break;
    case DeviceUpload::Outcome::DigestMismatch:
        writeFrame("uploadfile\nfailed\nmd5 mismatch");
        emit uploadFailed(QString::fromUtf8(uploadName), QStringLiteral("md5 mismatch"));
        break;
    case DeviceUpload::Outcome::WriteError:
        writeFrame("uploadfile\nfailed\nwrite error");
        emit uploadFailed(QString::fromUtf8(uploadName), QStringLiteral("write error"));
        break;
    }
    endExchange();
}

void DeviceSession::failUpload(const QString &reason)
{
    upload->discard();
    upload.reset();
    writeFrame("uploadfile\nfailed\n" + reason.toUtf8());
    emit uploadFailed(QString::fromUtf8(uploadName), reason);
    endExchange();
}

void DeviceSession::endExchange()
{
    exchangeRunning = false;
    QMetaObject::invokeMethod(this, &DeviceSession::processRequests, Qt::QueuedConnection);
}

void DeviceSession::writeFrame(const QByteArray &body)
{
    writeCommandBytes(frame(body));
}

void DeviceSession::writeCommandBytes(const QByteArray &bytes)
{
    if (!commandSocket)
        return;
    if (!faults().splitFrames) {
        commandSocket->write(bytes);
        commandSocket->flush();
        return;
    }
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype piece = 1 + qsizetype(pieceSizes.bounded(8));
        commandSocket->write(bytes.mid(at, piece));
        commandSocket->flush();
        at += piece;
    }
}

const DeviceFaults &DeviceSession::faults() const
{
    return options.faults;
}
