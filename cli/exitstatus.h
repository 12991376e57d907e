// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "runoutcome.h"
#include "runstats.h"

// The command line's exit statuses.
enum ExitStatus {
    exitclean = 0,          // the run reached its end and nothing failed
    exitlocalerror = 1,     // a local file could not be written or read
    exitusage = 2,          // bad options or settings
    exitconnection = 3,     // a connection could not be opened or was lost
    exitprotocol = 4,       // the device said something the run cannot go on from
    exititemsfailed = 5,    // the run ended, but some items were refused or failed
    exitstalled = 6,        // the device sent nothing for longer than --timeout
    exittargetbusy = 7,     // another run is using the target folder; this one did not start
    exitdevicebusy = 8,     // another process is talking to the device; this run did not start
    exithangup = 129,       // SIGHUP: the terminal went away
    exitinterrupted = 130,  // SIGINT: Ctrl-C
    exitterminated = 143,   // SIGTERM
};

ExitStatus exitstatusfor(RunOutcome outcome, const RunStats &stats);

// The status for a run ended by this signal: 128 + its number, as a shell reports it.
ExitStatus exitstatusforsignal(int signalnumber);
