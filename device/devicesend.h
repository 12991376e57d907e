// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QTcpSocket>

// Hands bytes to a connection. When nothing waits in the socket's own buffer
// they go straight to the operating system: a reply then leaves in one system
// call, is not copied, and the socket does not switch its write notifier on
// and off (each switch wakes the event loop once more). What the system does
// not take at once is queued in the socket as usual and leaves when the socket
// flushes. False when the socket refuses the bytes.
bool sendNow(QTcpSocket &socket, QByteArrayView bytes);
