#include "devicesession.h"

#include "devicechecksums.h"
#include "devicefolders.h"
#include "devicegenerateddata.h"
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
using UploadReceipt = DeviceFaults::UploadReceipt;
using namespace DeviceProtocol;

constexpr qint64 uploadChunkBytes = 1 << 20;
// The endless frame is topped up in pieces of this size: all it ever holds.
constexpr qint64 endlessChunkBytes = 64 * 1024;

// The folder id of a request line, when it is a number.
std::optional<qint32> folderIdOf(const QByteArray &line)
{
    const std::optional<qint64> value = decimal(line);
    if (!value || *value < std::numeric_limits<qint32>::min() || *value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(*value);
}

// Text that never contains the terminator, not even where one repetition
// meets the next, though it comes within one character of it each time.
std::unique_ptr<QIODevice> endlessFrame()
{
    const QByteArray text = QByteArrayLiteral("this frame never ends: \\n::\\ is no terminator; ");
    return std::make_unique<DeviceGeneratedData>(
        QByteArray(), [text](qint64) { return text; }, text.size(), std::numeric_limits<qint64>::max() / text.size(),
        QByteArray());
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
    , writer(socket, options.faults)
    , endlessStreamer(nullptr, endlessChunkBytes)
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, [this] {
        received += commandSocket->readAll();
        processRequests();
    });
    connect(&streamer, &DeviceStreamer::finished, this, &DeviceSession::onDataSent);
    connect(&streamer, &DeviceStreamer::cutOff, this, &DeviceSession::closeConnections);
    connect(&streamer, &DeviceStreamer::failed, this, &DeviceSession::onDataFailed);
    // A limited endless frame ends with the device going away; otherwise it ends when the tool closes.
    connect(&endlessStreamer, &DeviceStreamer::finished, this, &DeviceSession::closeConnections);
    connect(&trickleTimer, &QTimer::timeout, this, [this] { writer.writeBytes(" "); });
}

DeviceSession::~DeviceSession()
{
    streamer.abort();
    endlessStreamer.abort();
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
    const QByteArray first = "EA800\nVellumsync device simulator";
    const QByteArray second = "EA800\nready";
    if (faults().singleGreeting) {
        writer.writeFrame(first);
    } else if (faults().greetingsInOneWrite) {
        writer.writeFrames({first, second});
    } else {
        writer.writeFrame(first);
        writer.writeFrame(second);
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
    endlessStreamer.abort();
    trickleTimer.stop();
    writer.discard();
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

qint64 DeviceSession::commandBytesQueued() const
{
    return writer.queuedBytes();
}

void DeviceSession::processRequests()
{
    while (!exchangeRunning && commandSocket) {
        const std::optional<QByteArray> request = takeRequest(received);
        if (!request)
            return;
        ++requestCount;
        emit requestReceived(*request);
        if (faults().stallsRequest(requestCount)) {
            startTrickle();
            continue;
        }
        if (faults().answersEndlessly(requestCount)) {
            sendEndlessFrame();
            return;
        }
        answer(*request);
    }
}

void DeviceSession::startTrickle()
{
    if (faults().trickleMs > 0 && !trickleTimer.isActive())
        trickleTimer.start(faults().trickleMs);
}

void DeviceSession::sendEndlessFrame()
{
    // Nothing more is answered on this connection.
    exchangeRunning = true;
    auto start = [this] {
        const qint64 limit = faults().endlessFrameBytes;
        endlessStreamer.setSocket(commandSocket);
        endlessStreamer.start(endlessFrame(), limit >= 0 ? limit : std::numeric_limits<qint64>::max(), -1);
    };
    // Frames still queued go first.
    if (writer.isIdle())
        start();
    else
        connect(&writer, &DeviceCommandWriter::drained, this, start, Qt::SingleShotConnection);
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
    replyWithListing("listfile\n" + idText + '\n', QByteArray(), listing, ListingFormat::Line,
                     directory ? id : std::nullopt);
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
    replyWithListing("xmlfile\n" + idText + '\n', "\nXML", listing, ListingFormat::Xml,
                     directory ? id : std::nullopt);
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
        // A name is asked for as the line listing gave it, or as an XML reader read it.
        const QByteArray wanted = withoutLeadingSlashes(path);
        for (const QByteArray &hostileName : faults().hostileNames) {
            if (withoutLeadingSlashes(hostileName) == wanted
                || withoutLeadingSlashes(xmlReadBack(hostileName)) == wanted) {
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
    writeFrame(faults().uploadReceipt == UploadReceipt::OtherWords ? "UPLOAD\ngo ahead, send it" : "uploadfile\nready");
    receiveUploadBytes();
}

// Announces and sends a listing, padded to the huge size the faults may ask
// for when it lists a folder of the device.
void DeviceSession::replyWithListing(const QByteArray &bodyHead, const QByteArray &bodyTail, const QByteArray &listing,
                                     ListingFormat format, std::optional<qint32> deviceFolderId)
{
    const bool huge = deviceFolderId && faults().hugeListingBytes > 0 && faults().hitsListingOf(*deviceFolderId);
    std::unique_ptr<QIODevice> data =
        huge ? hugeListing(listing, format, *deviceFolderId, faults().hugeListingBytes) : openBuffer(listing);
    const qint64 length = data->size();
    replyWithData(bodyHead + faults().announcedLength(Transfer::Listing, length) + bodyTail, std::move(data), length,
                  Transfer::Listing);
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
        emit uploadStored(filePath);
        sendUploadReceipt(true, md5, QByteArray::number(uploadBytesTaken) + " bytes");
        break;
    case DeviceUpload::Outcome::DigestMismatch:
        emit uploadFailed(QString::fromUtf8(uploadName), QStringLiteral("md5 mismatch"));
        sendUploadReceipt(false, "md5 mismatch", "checksum differs");
        break;
    case DeviceUpload::Outcome::WriteError:
        emit uploadFailed(QString::fromUtf8(uploadName), QStringLiteral("write error"));
        sendUploadReceipt(false, "write error", "could not write it");
        break;
    }
}

void DeviceSession::failUpload(const QString &reason)
{
    upload->discard();
    upload.reset();
    emit uploadFailed(QString::fromUtf8(uploadName), reason);
    sendUploadReceipt(false, reason.toUtf8(), reason.toUtf8());
}

// The receipt that ends an upload exchange, in the words the faults choose, and
// after their delay: the next request waits for it.
void DeviceSession::sendUploadReceipt(bool stored, const QByteArray &detail, const QByteArray &detailInOtherWords)
{
    QByteArray body;
    switch (faults().uploadReceipt) {
    case UploadReceipt::Stored:
        body = (stored ? "uploadfile\nstored\n" : "uploadfile\nfailed\n") + detail;
        break;
    case UploadReceipt::OtherWords:
        body = (stored ? "UPLOAD\nsaved\n" : "UPLOAD\ndiscarded\n") + detailInOtherWords;
        break;
    case UploadReceipt::None:
        endExchange();
        return;
    }
    auto send = [this, body] {
        writeFrame(body);
        endExchange();
    };
    if (faults().uploadReceiptDelayMs > 0)
        QTimer::singleShot(faults().uploadReceiptDelayMs, Qt::PreciseTimer, this, send);
    else
        send();
}

void DeviceSession::endExchange()
{
    exchangeRunning = false;
    QMetaObject::invokeMethod(this, &DeviceSession::processRequests, Qt::QueuedConnection);
}

void DeviceSession::writeFrame(const QByteArray &body)
{
    writer.writeFrame(body);
}

const DeviceFaults &DeviceSession::faults() const
{
    return options.faults;
}
