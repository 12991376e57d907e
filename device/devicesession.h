#pragma once

#include "devicecommandwriter.h"
#include "devicefolders.h"
#include "devicelistingfaults.h"
#include "deviceoptions.h"
#include "deviceprotocol.h"
#include "deviceservedfile.h"
#include "devicestreamer.h"
#include "deviceupload.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <optional>

class DeviceChecksums;

// The device's side of one command connection: greets, reads requests one at
// a time and answers them, sending announced data on the data connection and
// taking uploads from it. A request that moves data is finished (all bytes
// sent, or the upload received and its receipt sent) before the next one is read.
class DeviceSession : public QObject
{
    Q_OBJECT

public:
    DeviceSession(QTcpSocket *commandSocket, const DeviceOptions &options, DeviceChecksums &checksums,
                  ServedPaths &servedPaths, QObject *parent = nullptr);
    ~DeviceSession() override;

    void greet();
    // The data connection paired with this session; null when there is none.
    void setDataSocket(QTcpSocket *socket);
    // Closes both connections, as a device that goes away.
    void closeConnections();
    // Bytes written on the command connection that have not left the device yet.
    qint64 commandBytesQueued() const;

signals:
    void requestReceived(const QByteArray &request);
    void uploadStored(const QString &filePath);
    void uploadFailed(const QString &name, const QString &reason);

private:
    void receiveRequests();
    void processRequests();
    void startTrickle();
    void sendEndlessFrame();
    void answer(const QByteArray &request);
    // The device folder a request's folder field names, or null.
    const DeviceFolderDirectories::Directory *folderOf(QByteArrayView folderField) const;
    void answerListing(const DeviceProtocol::RequestLines &lines, ListingFormat format);
    QByteArray folderListing(const DeviceFolderDirectories::Directory &folder, ListingFormat format) const;
    void answerDownloadFile(const DeviceProtocol::RequestLines &lines);
    std::optional<ServedFile> fileToServe(const DeviceFolderDirectories::Directory &folder,
                                          QByteArrayView relativePath);
    void serveFile(QByteArray body, const DeviceFolderDirectories::Directory &folder, QByteArrayView relativePath,
                   ServedFile file);
    void answerUploadFile(const DeviceProtocol::RequestLines &lines);
    void replyWithListing(QByteArray body, QByteArrayView bodyTail, const QByteArray &listing, ListingFormat format,
                          std::optional<qint32> deviceFolderId);
    void replyWithData(QByteArray body, const QByteArray &data, DeviceFaults::Transfer transfer,
                       TransferTrailer trailer = {});
    void replyWithData(QByteArray body, std::unique_ptr<QIODevice> data, qint64 length, DeviceFaults::Transfer transfer,
                       TransferTrailer trailer = {});
    bool announce(QByteArray body, qint64 length, const TransferTrailer &trailer);
    void onDataSent();
    void onDataFailed(const QString &reason);
    void receiveUploadBytes();
    void finishUpload();
    void failUpload(const QString &reason);
    void sendUploadReceipt(bool stored, const QByteArray &detail, const QByteArray &detailInOtherWords);
    void endExchange();
    void writeFrame(QByteArray body);
    const DeviceFaults &faults() const;

    const DeviceOptions &options;
    DeviceChecksums &checksums;
    ServedPaths &servedPaths;
    const DeviceFolderDirectories folders;
    QPointer<QTcpSocket> commandSocket;
    QPointer<QTcpSocket> dataSocket;
    QMetaObject::Connection dataReadConnection;
    QByteArray received;
    int requestCount = 0;
    bool processingRequests = false;
    bool exchangeRunning = false;
    std::optional<QByteArray> replyAfterData;
    QByteArray fileBytes; // a small file being sent, kept for the next one
    DeviceCommandWriter writer;
    DeviceStreamer streamer;
    DeviceStreamer endlessStreamer;
    QTimer trickleTimer;
    QTimer uploadReadPause;
    std::optional<DeviceUpload> upload;
    QByteArray uploadName;
    qint64 uploadBytesTaken = 0;
};
