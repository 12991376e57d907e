// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QTcpSocket>

// Hands bytes to a connection. When nothing waits in the socket's own buffer
// they go straight to the system, in one call: Qt would switch the socket's
// write notifier on and off for them, and every switch wakes the event loop
// once more, for every file of a run. What the system does not take at once is
// queued in the socket as usual. False when the socket refuses the bytes.
bool sendnow(QTcpSocket &socket, QByteArrayView bytes);

// Bytes the connection has not yet got to the device: those in the socket's
// own buffer and those the system has not yet seen acknowledged.
qint64 unsentbytes(const QTcpSocket &socket);
