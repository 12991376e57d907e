#include "devicesession.h"

#include "devicebytewriter.h"
#include "devicechecksums.h"
#include "devicefile.h"
#include "devicegenerateddata.h"
#include "devicelistingfaults.h"
#include "devicelistings.h"
#include "deviceprotocol.h"

#include <QCryptographicHash>
#include <QDir>
#include <QScopedValueRollback>

#include <limits>

namespace {

using Transfer = DeviceFaults::Transfer;
using UploadReceipt = DeviceFaults::UploadReceipt;
using namespace DeviceProtocol;

constexpr qint64 uploadChunkBytes = 1 << 20;
// Files up to this size are read whole and sent from memory: one read, one write.
constexpr qint64 wholeFileBytes = 1 << 20;
// The endless frame is topped up in pieces of this size: all it ever holds.
constexpr qint64 endlessChunkBytes = 64 * 1024;

// The folder id of a request line, when it is a number.
std::optional<qint32> folderIdOf(QByteArrayView line)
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

// The first lines of a reply: the request's name and its folder field as it came.
QByteArray replyHead(QByteArrayView name, QByteArrayView folderField)
{
    QByteArray head;
    // Room for the rest of the reply too: a length, a digest and the terminator.
    head.reserve(name.size() + folderField.size() + 80);
    DeviceByteWriter(head) << name << lineFeed << folderField << lineFeed;
    return head;
}

} // namespace

DeviceSession::DeviceSession(QTcpSocket *socket, const DeviceOptions &options, DeviceChecksums &checksums,
                             QObject *parent)
    : QObject(parent)
    , options(options)
    , checksums(checksums)
    , folders(options.root)
    , commandSocket(socket)
    , writer(socket, options.faults)
    , endlessStreamer(nullptr, endlessChunkBytes)
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &DeviceSession::receiveRequests);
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

void DeviceSession::receiveRequests()
{
    // Read straight into what is kept of earlier reads: no array per read.
    const qint64 available = commandSocket->bytesAvailable();
    if (available > 0) {
        const qsizetype kept = received.size();
        received.resize(kept + available);
        const qint64 count = commandSocket->read(received.data() + kept, available);
        received.resize(kept + qMax<qint64>(count, 0));
    }
    processRequests();
}

void DeviceSession::processRequests()
{
    const QScopedValueRollback<bool> processing(processingRequests, true);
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
    const RequestLines lines = requestLines(request);
    const QByteArrayView name = lines.first();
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

const DeviceFolderDirectories::Directory *DeviceSession::folderOf(QByteArrayView folderField) const
{
    const std::optional<qint32> id = folderIdOf(folderField);
    return id ? folders.find(*id) : nullptr;
}

void DeviceSession::answerListFile(const RequestLines &lines)
{
    const QByteArrayView idText = lines.value(1);
    const DeviceFolderDirectories::Directory *folder = folderOf(idText);
    QByteArray listing;
    if (folder) {
        QList<ListedFile> files = listedFiles(folder->localPath);
        const bool faulty = faults().hitsListingOf(folder->id);
        if (faulty)
            files += hostileFiles(faults());
        listing = lineListing(folder->id, files);
        if (faulty && !listing.isEmpty())
            listing = withListingFlaw(listing, ListingFormat::Line, folder->id, faults().malformedListing);
    }
    replyWithListing(replyHead("listfile", idText), QByteArray(), listing, ListingFormat::Line,
                     folder ? std::optional<qint32>(folder->id) : std::nullopt);
}

void DeviceSession::answerXmlFile(const RequestLines &lines)
{
    const QByteArrayView idText = lines.value(1);
    const DeviceFolderDirectories::Directory *folder = folderOf(idText);
    QByteArray listing;
    if (folder) {
        QList<ListedFolder> tree = listedFolderTree(folder->localPath);
        const bool faulty = faults().hitsListingOf(folder->id);
        if (faulty && !faults().hostileNames.isEmpty()) {
            if (tree.isEmpty())
                tree.append(ListedFolder{});
            tree.first().files += hostileFiles(faults());
        }
        if (!tree.isEmpty())
            listing = xmlListing(folder->id, tree);
        if (faulty && !listing.isEmpty())
            listing = withListingFlaw(listing, ListingFormat::Xml, folder->id, faults().malformedListing);
    }
    replyWithListing(replyHead("xmlfile", idText), "\nXML", listing, ListingFormat::Xml,
                     folder ? std::optional<qint32>(folder->id) : std::nullopt);
}

void DeviceSession::answerDownloadFile(const RequestLines &lines)
{
    const QByteArrayView idText = lines.value(1);
    const DeviceFolderDirectories::Directory *folder = folderOf(idText);
    const QByteArrayView path = fieldValue(lines, "Path=").value_or(QByteArrayView());
    QByteArray body = replyHead("downloadfile", idText);

    if (folder && faults().hitsListingOf(folder->id)) {
        auto withoutLeadingSlashes = [](QByteArrayView name) {
            while (name.startsWith('/'))
                name = name.sliced(1);
            return name;
        };
        // A name is asked for as the line listing gave it, or as an XML reader read it.
        const QByteArrayView wanted = withoutLeadingSlashes(path);
        for (const QByteArray &hostileName : faults().hostileNames) {
            if (withoutLeadingSlashes(hostileName) == wanted
                || withoutLeadingSlashes(xmlReadBack(hostileName)) == wanted) {
                const QByteArray &content = faults().hostileContent;
                const QByteArray md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().toUpper();
                body += faults().announcedLength(Transfer::File, content.size());
                body += lineFeed;
                body += md5;
                replyWithData(std::move(body), content, Transfer::File);
                return;
            }
        }
    }

    DeviceFile file = folder ? DeviceFile::openInFolder(folder->localPath, path) : DeviceFile();
    const QByteArray md5 = file.isOpen() ? checksums.md5Of(file) : QByteArray();
    const qint64 length = file.size();
    // A small file is read before the reply goes out, so that a read that fails is still answered 0.
    const bool whole = !md5.isEmpty() && length <= wholeFileBytes;
    if (md5.isEmpty() || (whole && !file.readAll(fileBytes))) {
        body += faults().announcedLength(Transfer::File, 0);
        body += lineFeed;
        replyWithData(std::move(body), QByteArray(), Transfer::File);
        return;
    }
    body += faults().announcedLength(Transfer::File, length);
    body += lineFeed;
    body += md5;
    if (whole)
        replyWithData(std::move(body), fileBytes, Transfer::File);
    else
        replyWithData(std::move(body), file.takeDevice(), length, Transfer::File);
}

void DeviceSession::answerUploadFile(const RequestLines &lines)
{
    const DeviceFolderDirectories::Directory *folder = folderOf(lines.value(1));
    const std::optional<qint64> size = decimal(fieldValue(lines, "Size=").value_or(QByteArrayView()));
    const QByteArray name = fieldValue(lines, "Name=").value_or(QByteArrayView()).toByteArray();
    const QByteArray md5 = fieldValue(lines, "md5=").value_or(QByteArrayView()).toByteArray();

    QByteArray refusal;
    if (!folder)
        refusal = "unknown folder";
    else if (!size || *size < 0)
        refusal = "bad size";
    else if (!isPlainFileName(name))
        refusal = "bad name";
    else if (!QDir().mkpath(folder->path) || !upload.emplace().begin(folder->path + QString::fromUtf8(name), *size, md5))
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
void DeviceSession::replyWithListing(QByteArray body, QByteArrayView bodyTail, const QByteArray &listing,
                                     ListingFormat format, std::optional<qint32> deviceFolderId)
{
    if (deviceFolderId && faults().hugeListingBytes > 0 && faults().hitsListingOf(*deviceFolderId)) {
        std::unique_ptr<QIODevice> data = hugeListing(listing, format, *deviceFolderId, faults().hugeListingBytes);
        const qint64 length = data->size();
        body += faults().announcedLength(Transfer::Listing, length);
        body += bodyTail;
        replyWithData(std::move(body), std::move(data), length, Transfer::Listing);
        return;
    }
    body += faults().announcedLength(Transfer::Listing, listing.size());
    body += bodyTail;
    replyWithData(std::move(body), listing, Transfer::Listing);
}

void DeviceSession::replyWithData(QByteArray body, const QByteArray &data, Transfer transfer)
{
    if (announce(std::move(body), data.size()))
        streamer.start(data, faults().closeLimitFor(transfer));
}

void DeviceSession::replyWithData(QByteArray body, std::unique_ptr<QIODevice> data, qint64 length,
                                  Transfer transfer)
{
    if (announce(std::move(body), length))
        streamer.start(std::move(data), length, faults().closeLimitFor(transfer));
}

// Sends the reply that announces length bytes, or keeps it for after them when
// the faults say so; true when the bytes are to follow.
bool DeviceSession::announce(QByteArray body, qint64 length)
{
    if (length == 0) {
        writeFrame(std::move(body));
        return false;
    }
    exchangeRunning = true;
    if (faults().dataBeforeReply)
        replyAfterData = std::move(body);
    else
        writeFrame(std::move(body));
    streamer.setPacing(faults().slowData ? faults().slowChunkBytes : 0, faults().slowPauseMs);
    return true;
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
    // Within processRequests its loop goes on by itself. Otherwise a request
    // that waited for this exchange is taken up on the next turn of the event
    // loop, after the signal that ended the exchange has returned.
    if (!processingRequests && received.contains(terminator))
        QMetaObject::invokeMethod(this, &DeviceSession::processRequests, Qt::QueuedConnection);
}

void DeviceSession::writeFrame(QByteArray body)
{
    writer.writeFrame(std::move(body));
}

const DeviceFaults &DeviceSession::faults() const
{
    return options.faults;
}
