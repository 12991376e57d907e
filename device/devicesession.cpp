// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicesession.h"

#include "devicebytewriter.h"
#include "devicechecksums.h"
#include "devicefile.h"
#include "devicegenerateddata.h"
#include "devicegeneratedfile.h"
#include "devicelistingfaults.h"
#include "devicelistings.h"
#include "deviceprotocol.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QScopedValueRollback>

#include <limits>
#include <utility>

namespace {

using Transfer = DeviceFaults::Transfer;
using UploadReceipt = DeviceFaults::UploadReceipt;
using namespace DeviceProtocol;

constexpr qint64 uploadChunkBytes = 1 << 20;
// What a slow reader of uploads takes at a time.
constexpr qint64 slowUploadReadBytes = 64 * 1024;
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

QByteArrayView withoutLeadingSlashes(QByteArrayView path)
{
    while (path.startsWith('/'))
        path = path.sliced(1);
    return path;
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
                             DeviceHistory &history, QObject *parent)
    : QObject(parent)
    , options(options)
    , checksums(checksums)
    , history(history)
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
    uploadReadPause.setSingleShot(true);
    connect(&uploadReadPause, &QTimer::timeout, this, &DeviceSession::receiveUploadBytes);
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
    uploadReadPause.stop();
    writer.discard();
    answerFrameDue = false;
    framesInAnswersWrite.clear();
    heldReceipt.reset();
    secondCopy = SecondCopy::None;
    sendAnswerAgain = nullptr;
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
        answerFrameDue = false;
        for (const QByteArray &body : faults().unaskedFramesBefore(requestCount))
            writeFrame(body);
        answerFrameDue = true;
        framesInAnswersWrite = faults().unaskedFramesBefore(requestCount, true);
        if (faults().stallsRequest(requestCount)) {
            writeFramesWithoutAnswer();
            startTrickle();
            continue;
        }
        if (faults().answersEndlessly(requestCount)) {
            writeFramesWithoutAnswer();
            sendEndlessFrame();
            return;
        }
        secondCopy = faults().repliesTwice(requestCount) ? SecondCopy::Due : SecondCopy::None;
        answer(*request);
        if (secondCopy == SecondCopy::Recorded) {
            // When its data has already gone, the copy follows at once; otherwise once it has.
            secondCopy = SecondCopy::Waiting;
            if (!exchangeRunning)
                sendSecondCopy();
        }
    }
}

// Frames that were to share the write of an answer that does not come go on their own.
void DeviceSession::writeFramesWithoutAnswer()
{
    answerFrameDue = false;
    if (!framesInAnswersWrite.isEmpty())
        writer.writeFrames(framesInAnswersWrite);
    framesInAnswersWrite.clear();
}

void DeviceSession::sendSecondCopy()
{
    secondCopy = SecondCopy::None;
    // Its frame is the one a held receipt follows.
    answerFrameDue = true;
    const std::function<void()> again = std::exchange(sendAnswerAgain, nullptr);
    again();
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
        answerListing(lines, ListingFormat::Line);
    else if (name == "xmlfile")
        answerListing(lines, ListingFormat::Xml);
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

void DeviceSession::answerListing(const RequestLines &lines, ListingFormat format)
{
    const QByteArrayView idText = lines.value(1);
    const DeviceFolderDirectories::Directory *folder = folderOf(idText);
    const QByteArray listing = folder ? folderListing(*folder, format) : QByteArray();
    const bool xml = format == ListingFormat::Xml;
    replyWithListing(replyHead(xml ? "xmlfile" : "listfile", idText), xml ? "\nXML" : "", listing, format,
                     folder ? std::optional<qint32>(folder->id) : std::nullopt);
}

QByteArray DeviceSession::folderListing(const DeviceFolderDirectories::Directory &folder, ListingFormat format) const
{
    QList<ListedFolder> tree;
    if (format == ListingFormat::Line)
        tree.append(ListedFolder{QByteArray(), listedFiles(folder.localPath)});
    else
        tree = listedFolderTree(folder.localPath);
    addGeneratedFiles(tree, folder.devicePath, faults().generatedFiles, format == ListingFormat::Line);
    if (faults().hitsListingOf(folder.id))
        return faultyListing(std::move(tree), format, folder.id, faults());
    return listingOf(tree, format, folder.id);
}

void DeviceSession::answerDownloadFile(const RequestLines &lines)
{
    const QByteArrayView idText = lines.value(1);
    const DeviceFolderDirectories::Directory *folder = folderOf(idText);
    const QByteArrayView path = withoutLeadingSlashes(fieldValue(lines, "Path=").value_or(QByteArrayView()));
    QByteArray body = replyHead("downloadfile", idText);
    std::optional<ServedFile> file = folder ? fileToServe(*folder, path) : std::nullopt;
    if (!file) {
        body += faults().announcedLength(Transfer::File, 0);
        body += lineFeed;
        replyWithData(std::move(body), QByteArray(), Transfer::File);
        return;
    }
    serveFile(std::move(body), *folder, path, std::move(*file));
}

// The file a download asks for: one listed under a hostile name, a generated
// one, or one on disk; nothing when there is none or it cannot be read.
std::optional<ServedFile> DeviceSession::fileToServe(const DeviceFolderDirectories::Directory &folder,
                                                     QByteArrayView relativePath)
{
    if (faults().hitsListingOf(folder.id)) {
        // A name is asked for as the line listing gave it, or as an XML reader read it.
        for (const QByteArray &hostileName : faults().hostileNames) {
            if (withoutLeadingSlashes(hostileName) == relativePath
                || withoutLeadingSlashes(xmlReadBack(hostileName)) == relativePath) {
                const QByteArray &content = faults().hostileContent;
                return ServedFile{content.size(),
                                  QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().toUpper(),
                                  content, nullptr, nullptr};
            }
        }
    }
    if (const DeviceFaults::GeneratedFile *generated = faults().generatedFileAt(folder.devicePath, relativePath)) {
        auto open = [path = generated->devicePath, size = generated->size] { return generatedFileDevice(path, size); };
        return ServedFile{generated->size, QByteArray(), QByteArray(), open(), open};
    }

    DeviceFile file = DeviceFile::openInFolder(folder.localPath, relativePath);
    const QByteArray md5 = file.isOpen() ? checksums.md5Of(file) : QByteArray();
    if (md5.isEmpty())
        return std::nullopt;
    const qint64 length = file.size();
    // A small file is read before the reply goes out, so that a read that fails is still answered 0.
    if (length > wholeFileBytes) {
        auto reopen = [directory = folder.localPath, path = relativePath.toByteArray()]() -> std::unique_ptr<QIODevice> {
            DeviceFile again = DeviceFile::openInFolder(directory, path);
            if (again.isOpen())
                return again.takeDevice();
            // Gone meanwhile: the transfer ends early, as with a file that shrinks while it is sent.
            auto nothing = std::make_unique<QBuffer>();
            nothing->open(QIODevice::ReadOnly);
            return nothing;
        };
        return ServedFile{length, md5, QByteArray(), file.takeDevice(), reopen};
    }
    if (!file.readAll(fileBytes))
        return std::nullopt;
    return ServedFile{length, md5, fileBytes, nullptr, nullptr};
}

// Announces and sends a file, with what the download faults change about it.
void DeviceSession::serveFile(QByteArray body, const DeviceFolderDirectories::Directory &folder,
                              QByteArrayView relativePath, ServedFile file)
{
    const bool firstServing = !faults().tellsFirstServings()
                              || history.isFirstServing(folder.devicePath + relativePath.toByteArray());
    const qint64 serving = history.countServing();
    body += faults().announcedLength(Transfer::File, file.length);
    body += lineFeed;
    body += faults().servedDigest(file.md5, firstServing, serving);
    if (faults().corruptsServing(folder.devicePath, relativePath, firstServing))
        invertMiddleByte(file);
    TransferTrailer trailer{faults().dataAfterServing(serving), faults().dataAfterFileDelayMs};
    if (file.source)
        replyWithData(std::move(body), std::move(file.source), file.length, Transfer::File, std::move(trailer),
                      std::move(file.reopen));
    else
        replyWithData(std::move(body), file.bytes, Transfer::File, std::move(trailer));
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
    else if (const bool keep = !faults().discardsUpload(history.countUpload());
             (keep && !QDir().mkpath(folder->path))
             || !upload.emplace().begin(folder->path + QString::fromUtf8(name), *size, md5, keep))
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
        auto open = [listing, format, folderId = *deviceFolderId, size = faults().hugeListingBytes,
                     sizeText = faults().listedSizeText] { return hugeListing(listing, format, folderId, size, sizeText); };
        std::unique_ptr<QIODevice> data = open();
        const qint64 length = data->size();
        body += faults().announcedLength(Transfer::Listing, length);
        body += bodyTail;
        replyWithData(std::move(body), std::move(data), length, Transfer::Listing, {}, open);
        return;
    }
    body += faults().announcedLength(Transfer::Listing, listing.size());
    body += bodyTail;
    replyWithData(std::move(body), listing, Transfer::Listing);
}

void DeviceSession::replyWithData(QByteArray body, const QByteArray &data, Transfer transfer,
                                  TransferTrailer trailer)
{
    if (secondCopy == SecondCopy::Due) {
        secondCopy = SecondCopy::Recorded;
        sendAnswerAgain = [this, body, data, transfer, trailer] { replyWithData(body, data, transfer, trailer); };
    }
    if (announce(std::move(body), data.size(), trailer))
        streamer.start(data, faults().closeLimitFor(transfer), std::move(trailer));
}

// reopen gives the same data from the start again, for an answer that goes out twice.
void DeviceSession::replyWithData(QByteArray body, std::unique_ptr<QIODevice> data, qint64 length,
                                  Transfer transfer, TransferTrailer trailer,
                                  std::function<std::unique_ptr<QIODevice>()> reopen)
{
    if (secondCopy == SecondCopy::Due) {
        secondCopy = SecondCopy::Recorded;
        sendAnswerAgain = [this, body, length, transfer, trailer, reopen] {
            replyWithData(body, reopen(), length, transfer, trailer, reopen);
        };
    }
    if (announce(std::move(body), length, trailer))
        streamer.start(std::move(data), length, faults().closeLimitFor(transfer), std::move(trailer));
}

// Sends the reply that announces length bytes, or keeps it for after them when
// the faults say so; true when the bytes (or at least a trailer) are to follow.
bool DeviceSession::announce(QByteArray body, qint64 length, const TransferTrailer &trailer)
{
    if (length == 0 && trailer.bytes.isEmpty()) {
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
    if (secondCopy == SecondCopy::Waiting) {
        // The exchange goes on with the same reply and data once more, unless there is no data to wait for.
        exchangeRunning = false;
        sendSecondCopy();
        if (exchangeRunning)
            return;
    }
    endExchange();
}

void DeviceSession::onDataFailed(const QString &reason)
{
    qWarning("vellumsync-device: transfer abandoned: %s", qPrintable(reason));
    replyAfterData.reset();
    answerFrameDue = false;
    framesInAnswersWrite.clear();
    secondCopy = SecondCopy::None;
    sendAnswerAgain = nullptr;
    endExchange();
}

void DeviceSession::receiveUploadBytes()
{
    if (!upload || !dataSocket)
        return;
    const qint64 closeLimit = faults().closeLimitFor(Transfer::Upload);
    // A slow reader takes one small piece, then pauses; the socket holds no more than that piece meanwhile, so
    // that the rest waits with the tool.
    const int readPauseMs = faults().uploadReadPauseMs;
    if (readPauseMs > 0)
        dataSocket->setReadBufferSize(slowUploadReadBytes);
    while (upload->remaining() > 0 && !uploadReadPause.isActive()) {
        qint64 wanted = qMin(upload->remaining(), readPauseMs > 0 ? slowUploadReadBytes : uploadChunkBytes);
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
        if (readPauseMs > 0 && upload->remaining() > 0)
            uploadReadPause.start(readPauseMs);
    }
    if (upload->remaining() == 0)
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
        sendUploadReceipt(true, md5, QByteArray(), QByteArray());
        break;
    case DeviceUpload::Outcome::DigestMismatch:
        emit uploadFailed(QString::fromUtf8(uploadName), QStringLiteral("md5 mismatch"));
        sendUploadReceipt(false, md5, "md5 mismatch", "checksum differs");
        break;
    case DeviceUpload::Outcome::WriteError:
        emit uploadFailed(QString::fromUtf8(uploadName), QStringLiteral("write error"));
        sendUploadReceipt(false, md5, "write error", "could not write it");
        break;
    case DeviceUpload::Outcome::Discarded:
        emit uploadFailed(QString::fromUtf8(uploadName), QStringLiteral("discarded"));
        sendUploadReceipt(false, md5, "discarded", "checksum differs");
        break;
    }
}

void DeviceSession::failUpload(const QString &reason)
{
    upload->discard();
    upload.reset();
    emit uploadFailed(QString::fromUtf8(uploadName), reason);
    sendUploadReceipt(false, QByteArray(), reason.toUtf8(), reason.toUtf8());
}

// The receipt that ends an upload exchange, in the words the faults choose:
// the next request waits for it, unless it is held for after that request's answer.
void DeviceSession::sendUploadReceipt(bool stored, const QByteArray &md5, const QByteArray &reason,
                                      const QByteArray &reasonInOtherWords)
{
    const std::optional<QByteArray> body = faults().uploadReceiptBody(stored, md5, reason, reasonInOtherWords);
    if (!body) {
        endExchange();
        return;
    }
    if (faults().lateUploadReceipt) {
        heldReceipt = *body;
        endExchange();
        return;
    }
    writeReceipt(*body, true);
}

// Writes a receipt after the faults' delay; one whose connection has closed meanwhile is dropped.
void DeviceSession::writeReceipt(const QByteArray &body, bool endsExchange)
{
    auto send = [this, body, endsExchange] {
        if (!commandSocket || commandSocket->state() != QAbstractSocket::ConnectedState)
            return;
        writer.writeFrame(body);
        if (faults().closeDataAfterReceipt && dataSocket)
            dataSocket->disconnectFromHost();
        if (endsExchange)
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

// A frame of the answer under way; its first one goes out with the frames that
// share its write, twice when the answer goes out twice, and a held receipt follows it.
void DeviceSession::writeFrame(QByteArray body)
{
    const bool first = std::exchange(answerFrameDue, false);
    const bool twice = secondCopy == SecondCopy::Due;
    if (!first && !twice) {
        writer.writeFrame(std::move(body));
        return;
    }
    if (twice)
        secondCopy = SecondCopy::None;
    const QByteArray copy = twice ? body : QByteArray();
    if (first && !framesInAnswersWrite.isEmpty()) {
        framesInAnswersWrite.append(std::move(body));
        writer.writeFrames(framesInAnswersWrite);
        framesInAnswersWrite.clear();
    } else {
        writer.writeFrame(std::move(body));
    }
    if (twice)
        writer.writeFrame(copy);
    // An answer that goes out twice with data is followed by the receipt once its copy's frame has gone.
    if (first && heldReceipt && secondCopy == SecondCopy::None)
        writeReceipt(*std::exchange(heldReceipt, std::nullopt), false);
}

const DeviceFaults &DeviceSession::faults() const
{
    return options.faults;
}
