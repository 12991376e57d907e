// SPDX-License-Identifier: GPL-3.0-or-later
#include "sendnow.h"

#include <cerrno>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

// Sends through the system first and leaves the remainder to Qt's buffer; unsentbytes() adds up
// both queues, so bytes count as unsent whichever way they went.
bool sendnow(QTcpSocket &socket, QByteArrayView bytes)
{
    const qintptr descriptor = socket.socketDescriptor();
    // Bytes already queued in the socket have to leave first: a direct send would overtake them in
    // the stream.
    if (descriptor >= 0 && socket.bytesToWrite() == 0 && socket.state() == QAbstractSocket::ConnectedState) {
        ssize_t sent = 0;
        do {
            sent = ::send(int(descriptor), bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (sent < 0 && errno == EINTR);
        // Less than all: the system's buffer is full; an error: the socket finds and reports it.
        if (sent > 0)
            bytes = bytes.sliced(sent);
        if (bytes.isEmpty())
            return true;
    }
    const bool queued = socket.write(bytes.data(), bytes.size()) == bytes.size();
    socket.flush();
    return queued;
}

qint64 unsentbytes(const QTcpSocket &socket)
{
    qint64 unsent = socket.bytesToWrite();
    const qintptr descriptor = socket.socketDescriptor();
    int queued = 0;
    // If the query fails, only the socket's own count is returned.
    if (descriptor >= 0 && ::ioctl(int(descriptor), SIOCOUTQ, &queued) == 0)
        unsent += queued;
    return unsent;
}
