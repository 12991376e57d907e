// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractSocket>
#include <QString>

// One plain hint for a connection to the device that could not be opened:
// what the failure usually means and what to try. address is the device
// address as typed; errortext is the socket's own description.
QString connecthint(QAbstractSocket::SocketError error, const QString &errortext, const QString &address);

// The hint when nothing answered in time.
QString timeouthint(const QString &address);
