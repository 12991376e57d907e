// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicesend.h"

#include <cerrno>

#include <sys/socket.h>

bool sendNow(QTcpSocket &socket, QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return true;
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor >= 0 && socket.bytesToWrite() == 0 && socket.state() == QAbstractSocket::ConnectedState) {
        ssize_t sent = 0;
        do {
            sent = ::send(int(descriptor), bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (sent < 0 && errno == EINTR);
        // Less than all: the system's buffer is full; an error: the socket finds and reports it below.
        if (sent > 0)
            bytes = bytes.sliced(sent);
        if (bytes.isEmpty())
            return true;
    }
    return socket.write(bytes.data(), bytes.size()) == bytes.size();
}
