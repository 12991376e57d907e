// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

// Bytes written after a transfer that finishes (not after one cut off),
// delayMs after its last byte.
struct TransferTrailer
{
    QByteArray bytes;
    int delayMs = 0;
};

// Sends one transfer (a listing or a file on the data connection, or an
// endless frame on the command connection). At full speed it reads chunks of
// chunkBytes (1 MiB by default) and tops up the socket's write buffer
// whenever it drops below that, so no large file is ever loaded whole; bytes
// already in memory are sent from there. Paced, it writes small chunks with
// pauses. Paced chunks and the last piece of a transfer go straight to the
// operating system when the socket has nothing queued. A limit stops the
// transfer early. A transfer may be followed by bytes of a trailer, at once
// or later; a transfer started before they have gone waits for them.
class DeviceStreamer : public QObject
{
    Q_OBJECT

public:
    explicit DeviceStreamer(QObject *parent = nullptr, qint64 chunkBytes = 1 << 20);

    // Small chunks with pauses instead of full speed (chunkBytes 0: full speed).
    void setPacing(int chunkBytes, int pauseMs);
    // The connection to send on; a transfer waits until there is one.
    void setSocket(QTcpSocket *socket);
    // Sends length bytes of source (already open); limit >= 0 stops after that
    // many bytes with cutOff() instead of finished().
    void start(std::unique_ptr<QIODevice> source, qint64 length, qint64 limit, TransferTrailer trailer = {});
    // The same for bytes in memory (shared, not copied).
    void start(const QByteArray &bytes, qint64 limit, TransferTrailer trailer = {});
    // Drops the transfer and a trailer still to come.
    void abort();

signals:
    void finished(); // every byte handed to the connection; a trailer without delay too
    void cutOff();   // the limit was reached; its bytes are handed to the connection
    void failed(const QString &reason); // the source ended early, or the connection closed or was replaced

private:
    void sendAtFullSpeed();
    void sendPacedChunk();
    void begin(qint64 length, qint64 limit, TransferTrailer newTrailer);
    void resume();
    void sendDelayedTrailer();
    bool writeChunk(qint64 maxBytes, bool paced);
    void finishWhenFlushed();
    void fail(const QString &reason);
    void stop();

    QPointer<QTcpSocket> socket;
    QMetaObject::Connection bytesWrittenConnection;
    QMetaObject::Connection disconnectedConnection;
    std::unique_ptr<QIODevice> source; // or, when null, held
    QByteArray held;
    qint64 heldOffset = 0;
    QByteArray chunk; // read buffer, kept across chunks and transfers
    const qint64 fullSpeedChunkBytes;
    qint64 remaining = 0;

    bool hasTransfer = false; // under way, or waiting for a connection
    bool stopsAtLimit = false;
    bool sending = false;
    int pacedChunkBytes = 0;
    QTimer pauseTimer;
    TransferTrailer trailer;           // of the transfer under way
    QByteArray delayedTrailer; // of a finished one, due when trailerTimer fires
    QTimer trailerTimer;
};
