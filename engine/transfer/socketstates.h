// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractSocket>
#include <QString>

// The log names socket states by the numbers of the device tool's socket
// component: 0 InvalidState, 1 Opened, 2 Bound, 3 Connecting, 4 SocksConnected,
// 5 Connected, 6 Accepting, 7 Listening, 8 Closed. Qt's states map onto them
// so that a connect and a close read naturally:
//   UnconnectedState -> 8 Closed
//   HostLookupState  -> 1 Opened      (the socket exists, the address is being resolved)
//   ConnectingState  -> 3 Connecting
//   ConnectedState   -> 5 Connected
//   BoundState       -> 2 Bound
//   ListeningState   -> 7 Listening
//   ClosingState     -> not reported  (the close shows as Connected -> Closed)
inline constexpr int notreportedsocketstate = -1;

int socketstatenumber(QAbstractSocket::SocketState state);

// The log text of a numbered state; "unknon" for a number outside 0..8.
QString socketstatename(int state);
