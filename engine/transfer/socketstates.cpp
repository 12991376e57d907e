// SPDX-License-Identifier: GPL-3.0-or-later
#include "socketstates.h"

#include <array>

// Turns Qt's socket states into the log's numbers, and those numbers into names. A number is the
// index into the name table, so the order of its entries must match the numbers returned here.
int socketstatenumber(QAbstractSocket::SocketState state)
{
    switch (state) {
    case QAbstractSocket::UnconnectedState: return 8;
    case QAbstractSocket::HostLookupState: return 1;
    case QAbstractSocket::ConnectingState: return 3;
    case QAbstractSocket::ConnectedState: return 5;
    case QAbstractSocket::BoundState: return 2;
    case QAbstractSocket::ListeningState: return 7;
    case QAbstractSocket::ClosingState: return notreportedsocketstate;
    }
    // Reached only by a value outside the enumeration, which is then named InvalidState.
    return 0;
}

QString socketstatename(int state)
{
    static const std::array<const char *, 9> names{
        "InvalidState", "Opened", "Bound", "Connecting", "SocksConnected",
        "Connected", "Accepting", "Listening", "Closed",
    };
    if (state < 0 || state >= int(names.size()))
        return QStringLiteral("unknon");
    return QString::fromLatin1(names[state]);
}
