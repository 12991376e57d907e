#include "exitstatus.h"

ExitStatus exitstatusfor(RunOutcome outcome, const RunStats &stats)
{
    switch (outcome) {
    case RunOutcome::Completed: return stats.clean() ? exitclean : exititemsfailed;
    case RunOutcome::ConnectFailed:
    case RunOutcome::ConnectionLost: return exitconnection;
    case RunOutcome::ProtocolError: return exitprotocol;
    case RunOutcome::LocalError: return exitlocalerror;
    case RunOutcome::Stalled: return exitstalled;
    case RunOutcome::Abandoned: return exitinterrupted;
    }
    return exitprotocol;
}
