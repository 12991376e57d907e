// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QString>

// One fuzz input through one part of the engine. Each returns what was wrong
// with the outcome, or an empty text; a crash or a hang is found by the
// sanitizers and the fuzzer's own limits. The libFuzzer targets and the test
// that replays kept inputs share them.

// The input is a line-based listing.
QString checktextlisting(QByteArrayView input);

// The input is an XML listing.
QString checkxmllisting(QByteArrayView input);

// The first byte picks the connection state, the second the size of the pieces
// the rest arrives in; the rest is what the device sends on the command
// connection. It goes through the frame reader and the reply handling.
QString checkcommandreply(QByteArrayView input);
