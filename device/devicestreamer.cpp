// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicestreamer.h"

#include "devicesend.h"

DeviceStreamer::DeviceStreamer(QObject *parent, qint64 chunkBytes)
    : QObject(parent)
    , fullSpeedChunkBytes(chunkBytes)
{
    pauseTimer.setSingleShot(true);
    pauseTimer.setTimerType(Qt::PreciseTimer);
    connect(&pauseTimer, &QTimer::timeout, this, &DeviceStreamer::sendPacedChunk);
    trailerTimer.setSingleShot(true);
    trailerTimer.setTimerType(Qt::PreciseTimer);
    connect(&trailerTimer, &QTimer::timeout, this, &DeviceStreamer::sendDelayedTrailer);
}

void DeviceStreamer::setPacing(int chunkBytes, int pauseMs)
{
    pacedChunkBytes = qMax(0, chunkBytes);
    pauseTimer.setInterval(qMax(0, pauseMs));
}

void DeviceStreamer::setSocket(QTcpSocket *newSocket)
{
    if (newSocket == socket)
        return;
    if (sending) {
        // Part of the transfer went out on the old connection; it cannot be resumed.
        fail(QStringLiteral("data connection replaced"));
    }
    // A trailer still to come belonged to the old connection.
    trailerTimer.stop();
    delayedTrailer.clear();
    disconnect(bytesWrittenConnection);
    disconnect(disconnectedConnection);
    socket = newSocket;
    if (!socket)
        return;
    bytesWrittenConnection = connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        if (!sending)
            return;
        if (pacedChunkBytes == 0)
            sendAtFullSpeed();
        else
            finishWhenFlushed();
    });
    disconnectedConnection = connect(socket, &QTcpSocket::disconnected, this, [this] {
        if (sending)
            fail(QStringLiteral("data connection closed"));
    });
    resume();
}

void DeviceStreamer::start(std::unique_ptr<QIODevice> newSource, qint64 length, qint64 limit,
                           TransferTrailer newTrailer)
{
    stop();
    source = std::move(newSource);
    begin(length, limit, std::move(newTrailer));
}

void DeviceStreamer::start(const QByteArray &bytes, qint64 limit, TransferTrailer newTrailer)
{
    stop();
    held = bytes;
    begin(bytes.size(), limit, std::move(newTrailer));
}

void DeviceStreamer::begin(qint64 length, qint64 limit, TransferTrailer newTrailer)
{
    hasTransfer = true;
    stopsAtLimit = limit >= 0 && limit < length;
    remaining = stopsAtLimit ? limit : length;
    trailer = std::move(newTrailer);
    resume();
}

// Starts sending a transfer that waits, once it has a connection and no earlier trailer is due.
void DeviceStreamer::resume()
{
    if (!hasTransfer || sending || !socket || trailerTimer.isActive())
        return;
    sending = true;
    pacedChunkBytes == 0 ? sendAtFullSpeed() : sendPacedChunk();
}

void DeviceStreamer::sendDelayedTrailer()
{
    if (socket)
        sendNow(*socket, delayedTrailer);
    delayedTrailer.clear();
    resume();
}

void DeviceStreamer::abort()
{
    stop();
    trailerTimer.stop();
    delayedTrailer.clear();
}

void DeviceStreamer::sendAtFullSpeed()
{
    if (sending && !socket) {
        fail(QStringLiteral("data connection gone"));
        return;
    }
    while (sending && remaining > 0 && socket->bytesToWrite() < fullSpeedChunkBytes) {
        if (!writeChunk(fullSpeedChunkBytes, false))
            return;
    }
    // The last piece goes to the connection now rather than at the next turn
    // of the event loop: one turn less per file, which counts with many small
    // files. Only the last: while more is to come, topping up stays with
    // bytesWritten, which a nested flush would not signal.
    if (sending && remaining == 0 && socket && socket->bytesToWrite() > 0)
        socket->flush();
    finishWhenFlushed();
}

void DeviceStreamer::sendPacedChunk()
{
    if (!sending || (remaining > 0 && !writeChunk(pacedChunkBytes, true)))
        return;
    socket->flush();
    if (remaining > 0)
        pauseTimer.start();
    else
        finishWhenFlushed();
}

bool DeviceStreamer::writeChunk(qint64 maxBytes, bool paced)
{
    if (!socket) {
        fail(QStringLiteral("data connection gone"));
        return false;
    }
    const qint64 wanted = qMin(maxBytes, remaining);
    const char *bytes = nullptr;
    qint64 count = 0;
    if (source) {
        // One buffer for every chunk: no allocation per megabyte sent.
        if (chunk.size() < wanted)
            chunk.resize(wanted);
        count = source->read(chunk.data(), wanted);
        bytes = chunk.constData();
    } else {
        count = qMin(wanted, held.size() - heldOffset);
        bytes = held.constData() + heldOffset;
        heldOffset += qMax<qint64>(count, 0);
    }
    if (count <= 0) {
        fail(QStringLiteral("the source ended early"));
        return false;
    }
    // Paced pieces and the last piece may bypass the socket's buffer; earlier
    // full-speed chunks stay with it, so that bytesWritten keeps pacing a
    // large transfer by the tool's reading.
    const bool written = paced || count == remaining ? sendNow(*socket, QByteArrayView(bytes, count))
                                                     : socket->write(bytes, count) == count;
    if (!written) {
        fail(QStringLiteral("write to the data connection failed"));
        return false;
    }
    remaining -= count;
    return true;
}

void DeviceStreamer::finishWhenFlushed()
{
    if (!sending || remaining > 0 || (socket && socket->bytesToWrite() > 0))
        return;
    const bool wasCut = stopsAtLimit;
    const TransferTrailer finishedTrailer = std::move(trailer);
    stop();
    if (wasCut) {
        emit cutOff();
        return;
    }
    if (finishedTrailer.delayMs > 0 && !finishedTrailer.bytes.isEmpty()) {
        delayedTrailer = finishedTrailer.bytes;
        trailerTimer.start(finishedTrailer.delayMs);
    } else if (socket) {
        sendNow(*socket, finishedTrailer.bytes);
    }
    emit finished();
}

void DeviceStreamer::fail(const QString &reason)
{
    stop();
    emit failed(reason);
}

void DeviceStreamer::stop()
{
    pauseTimer.stop();
    source.reset();
    held.clear();
    heldOffset = 0;
    hasTransfer = false;
    remaining = 0;
    sending = false;
    stopsAtLimit = false;
    trailer = {};
}
