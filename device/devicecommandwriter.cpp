// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicecommandwriter.h"

#include "devicebytewriter.h"
#include "deviceprotocol.h"
#include "devicesend.h"

DeviceCommandWriter::DeviceCommandWriter(QTcpSocket *socket, const DeviceFaults &faults, QObject *parent)
    : QObject(parent)
    , socket(socket)
    , faults(faults)
    , pieceSizes(faults.randomSeed)
    // Pauses come from a generator of their own, so that the pause setting does not change the piece sizes.
    , pauses(faults.randomSeed ^ 0x5eed5eedu)
{
    pauseTimer.setSingleShot(true);
    pauseTimer.setTimerType(Qt::PreciseTimer);
    connect(&pauseTimer, &QTimer::timeout, this, &DeviceCommandWriter::sendNextPiece);
}

void DeviceCommandWriter::writeFrame(QByteArray body)
{
    if (faults.splitFrames) {
        writeFrames(&body, 1);
        return;
    }
    {
        DeviceByteWriter out(body, DeviceProtocol::terminator.size() + faults.afterTerminator.size());
        out << DeviceProtocol::terminator << faults.afterTerminator;
    }
    send(body);
}

void DeviceCommandWriter::writeFrames(const QList<QByteArray> &bodies)
{
    writeFrames(bodies.constData(), bodies.size());
}

void DeviceCommandWriter::writeFrames(const QByteArray *bodies, qsizetype count)
{
    const QByteArray *const end = bodies + count;
    if (faults.splitFrames) {
        for (const QByteArray *body = bodies; body != end; ++body) {
            enqueue(*body + DeviceProtocol::terminator, false);
            if (!faults.afterTerminator.isEmpty())
                enqueue(faults.afterTerminator, true);
        }
        return;
    }
    QByteArray bytes;
    {
        DeviceByteWriter out(bytes);
        for (const QByteArray *body = bodies; body != end; ++body)
            out << *body << DeviceProtocol::terminator << faults.afterTerminator;
    }
    send(bytes);
}

void DeviceCommandWriter::writeBytes(const QByteArray &bytes)
{
    if (faults.splitFrames) {
        enqueue(bytes, false);
        return;
    }
    send(bytes);
}

qint64 DeviceCommandWriter::queuedBytes() const
{
    return piecesBytes + (socket ? socket->bytesToWrite() : 0);
}

bool DeviceCommandWriter::isIdle() const
{
    return pieces.empty();
}

void DeviceCommandWriter::discard()
{
    pauseTimer.stop();
    pieces.clear();
    piecesBytes = 0;
}

void DeviceCommandWriter::enqueue(const QByteArray &bytes, bool isAfterByte)
{
    const bool wasIdle = pieces.empty();
    const int longest = qMax(0, faults.splitPauseMs);
    if (isAfterByte) {
        // At least a millisecond, so that the tool has read the frame before this byte leaves.
        pieces.push_back({bytes, qMax(1, longest)});
    } else {
        for (qsizetype at = 0; at < bytes.size();) {
            const qsizetype size = 1 + qsizetype(pieceSizes.bounded(8));
            pieces.push_back({bytes.mid(at, size), int(pauses.bounded(longest + 1))});
            at += size;
        }
    }
    piecesBytes += bytes.size();
    if (wasIdle && !pieces.empty())
        pauseTimer.start(pieces.front().pauseMs);
}

void DeviceCommandWriter::sendNextPiece()
{
    if (pieces.empty())
        return;
    const Piece piece = std::move(pieces.front());
    pieces.pop_front();
    piecesBytes -= piece.bytes.size();
    send(piece.bytes);
    if (!pieces.empty())
        pauseTimer.start(pieces.front().pauseMs);
    else
        emit drained();
}

void DeviceCommandWriter::send(const QByteArray &bytes)
{
    if (!socket)
        return;
    sendNow(*socket, bytes);
    if (socket->bytesToWrite() > 0)
        socket->flush();
}
