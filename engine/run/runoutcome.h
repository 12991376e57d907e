// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaType>

// How a run ended, for front ends that report it (the command line's exit status).
enum class RunOutcome {
    Completed,      // step 5 reached; see RunStats for refused or failed items
    ConnectFailed,  // a connection could not be opened
    ConnectionLost, // the device closed a connection or it failed during the run
    ProtocolError,  // the device said something the run cannot go on from
    LocalError,     // a local file could not be written or read
    Stalled,        // the device made no progress for longer than the inactivity limit
    Abandoned,      // ended from outside (window closed, signal)
    TargetBusy,     // another run holds the target folder: this one did not start
    OverLimit,      // the device listed more than the run holds (the listing limit)
    DeviceBusy,     // another process is talking to the device: this run did not start
};
Q_DECLARE_METATYPE(RunOutcome)
