// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicecommandwriter.h"
#include "devicefolders.h"
#include "devicehistory.h"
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

#include <functional>
#include <optional>

class DeviceChecksums;

// The device's side of one command connection: greets, reads requests one at
// a time and answers them, sending announced data on the data connection and
// taking uploads from it. A request that moves data is finished (all bytes
// sent, or the upload received and its receipt sent or held) before the next one is read.
class DeviceSession : public QObject
{
    Q_OBJECT

public:
    DeviceSession(QTcpSocket *commandSocket, const DeviceOptions &options, DeviceChecksums &checksums,
                  DeviceHistory &history, QObject *parent = nullptr);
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
    void writeFramesWithoutAnswer();
    void sendSecondCopy();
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
                       TransferTrailer trailer, std::function<std::unique_ptr<QIODevice>()> reopen);
    bool announce(QByteArray body, qint64 length, const TransferTrailer &trailer);
    void onDataSent();
    void onDataFailed(const QString &reason);
    void receiveUploadBytes();
    void finishUpload();
    void failUpload(const QString &reason);
    void sendUploadReceipt(bool stored, const QByteArray &md5, const QByteArray &reason,
                           const QByteArray &reasonInOtherWords);
    void writeReceipt(const QByteArray &body, bool endsExchange);
    void endExchange();
    void writeFrame(QByteArray body);
    const DeviceFaults &faults() const;

    const DeviceOptions &options;
    DeviceChecksums &checksums;
    DeviceHistory &history;
    const DeviceFolderDirectories folders;
    QPointer<QTcpSocket> commandSocket;
    QPointer<QTcpSocket> dataSocket;
    QMetaObject::Connection dataReadConnection;
    QByteArray received;
    int requestCount = 0;
    bool processingRequests = false;
    bool exchangeRunning = false;
    std::optional<QByteArray> replyAfterData;
    // The answer to the request under way has not written its frame yet.
    bool answerFrameDue = false;
    QList<QByteArray> framesInAnswersWrite; // go out in one write with that frame
    std::optional<QByteArray> heldReceipt;  // goes out right after that frame
    // An answer that goes out twice: Due until its first frame or data, whose
    // frame is then written twice at once; a reply with data is Recorded while
    // the answer is made and then Waiting for its data to have gone, to go again.
    enum class SecondCopy { None, Due, Recorded, Waiting };
    SecondCopy secondCopy = SecondCopy::None;
    std::function<void()> sendAnswerAgain;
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
