// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "runview.h"

#include <QString>

// What a notification says about a run: what came in, or what failed.
struct RunNotice
{
    QString summary; // "Vellumsync: 3 files came in"
    QString body;    // "3 fetched (6.0 kB), 10 present, 0 failed"
    bool failed = false;
};

RunNotice runnotice(const RunEnd &end);

// Desktop notifications through the freedesktop notification service on the
// session bus. Nothing is sent when there is no session bus; a bus without the
// service answers with an error that nobody waits for. Sending never blocks.
class DesktopNotifier
{
public:
    // True when the notification went out to a session bus (not whether anything showed it).
    bool notify(const RunNotice &notice);
};
