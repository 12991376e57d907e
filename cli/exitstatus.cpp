// SPDX-License-Identifier: GPL-3.0-or-later
#include "exitstatus.h"

#include <csignal>

// Turns the way a run ended, or the signal that ended it, into the process's exit status. Only a
// completed run looks at its counts: one that reached its end with failures gives 5 instead of 0.
ExitStatus exitstatusfor(RunOutcome outcome, const RunStats &stats)
{
    switch (outcome) {
    case RunOutcome::Completed: return stats.clean() ? exitclean : exititemsfailed;
    case RunOutcome::ConnectFailed:
    case RunOutcome::ConnectionLost: return exitconnection;
    case RunOutcome::ProtocolError:
    case RunOutcome::OverLimit: return exitprotocol;
    case RunOutcome::LocalError: return exitlocalerror;
    case RunOutcome::Stalled: return exitstalled;
    case RunOutcome::Abandoned: return exitinterrupted;
    case RunOutcome::TargetBusy: return exittargetbusy;
    case RunOutcome::DeviceBusy: return exitdevicebusy;
    }
    return exitprotocol;
}

ExitStatus exitstatusforsignal(int signalnumber)
{
    switch (signalnumber) {
    case SIGHUP: return exithangup;
    case SIGTERM: return exitterminated;
    // SIGINT lands here, as does a number without a case, 0 included.
    default: return exitinterrupted;
    }
}
