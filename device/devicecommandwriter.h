// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicefaults.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>

#include <deque>

// The device's side of the command connection going out. Each frame is a
// body, the terminator and the byte after it. Normally a frame leaves in one
// write. With split frames every write goes into a queue as pieces of 1 to 8
// bytes that a timer sends one at a time with short random pauses, so the
// event loop (and the data connection) runs on meanwhile; the byte after a
// terminator is a piece of its own after the longest pause, so that the tool
// reads it later than the frame. Piece sizes depend on the seed alone.
class DeviceCommandWriter : public QObject
{
    Q_OBJECT

public:
    DeviceCommandWriter(QTcpSocket *socket, const DeviceFaults &faults, QObject *parent = nullptr);

    // Taken by value: a body with room to spare gets its terminator in place.
    void writeFrame(QByteArray body);
    // Several frames as one write (when not split).
    void writeFrames(const QList<QByteArray> &bodies);
    // Bytes that are no frame, such as stray bytes.
    void writeBytes(const QByteArray &bytes);
    // Bytes given but not yet taken by the operating system: the queue and the socket's buffer.
    qint64 queuedBytes() const;
    bool isIdle() const;
    // Drops what has not left yet, for a connection that closes.
    void discard();

signals:
    // The queue has emptied: everything written has been handed to the socket.
    void drained();

private:
    struct Piece
    {
        QByteArray bytes;
        int pauseMs;
    };
    void writeFrames(const QByteArray *bodies, qsizetype count);
    void enqueue(const QByteArray &bytes, bool isAfterByte);
    void sendNextPiece();
    // Hands bytes to the connection at once, in as few system calls as it takes.
    void send(const QByteArray &bytes);

    QPointer<QTcpSocket> socket;
    const DeviceFaults &faults;
    QRandomGenerator pieceSizes;
    QRandomGenerator pauses;
    std::deque<Piece> pieces;
    qint64 piecesBytes = 0;
    QTimer pauseTimer;
};
