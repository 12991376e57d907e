// SPDX-License-Identifier: GPL-3.0-or-later
#include "runstate.h"

// Answers every question about a run's state from the RunState value alone, through pure functions
// that keep nothing, so the answers can't drift apart from the state. Two switches name every
// state and have no default, which lets a compiler warn when a new one is left out. The predicates
// fall back to false instead, so a new state has to be weighed for each of them by hand.
QString statename(RunState state)
{
    switch (state) {
    case RunState::Idle: return QStringLiteral("idle");
    case RunState::DeviceWait: return QStringLiteral("device wait");
    case RunState::Greeting: return QStringLiteral("greeting");
    case RunState::GreetedOnce: return QStringLiteral("greeted once");
    case RunState::Settling: return QStringLiteral("settling");
    case RunState::ListAsked: return QStringLiteral("list asked");
    case RunState::ListAnswerHeld: return QStringLiteral("list answer held");
    case RunState::Listing: return QStringLiteral("listing");
    case RunState::FileAsked: return QStringLiteral("file asked");
    case RunState::FileAnswerHeld: return QStringLiteral("file answer held");
    case RunState::FileReceiving: return QStringLiteral("file receiving");
    case RunState::UploadAsked: return QStringLiteral("upload asked");
    case RunState::UploadAnswerHeld: return QStringLiteral("upload answer held");
    case RunState::UploadSending: return QStringLiteral("upload sending");
    case RunState::UploadReceipt: return QStringLiteral("upload receipt");
    case RunState::Working: return QStringLiteral("working");
    case RunState::Closing: return QStringLiteral("closing");
    }
    return {};
}

// DeviceWait counts as running although nothing is open yet.
bool isrunning(RunState state)
{
    return state != RunState::Idle && state != RunState::Closing;
}

// The held states still count, since the real answer may follow the frame that is being held.
// Settling and UploadSending don't: the first waits for quiet, the second for its own bytes to
// leave.
bool awaitsframe(RunState state)
{
    switch (state) {
    case RunState::Greeting:
    case RunState::GreetedOnce:
    case RunState::ListAsked:
    case RunState::ListAnswerHeld:
    case RunState::FileAsked:
    case RunState::FileAnswerHeld:
    case RunState::UploadAsked:
    case RunState::UploadAnswerHeld:
    case RunState::UploadReceipt:
        return true;
    default:
        return false;
    }
}

// Not the same set as awaitsframe(): Settling, Listing and FileReceiving depend on the device
// without awaiting a frame, while the greetings and the upload states after UploadAsked are left
// out here.
bool waitsfordevice(RunState state)
{
    switch (state) {
    case RunState::Settling:
    case RunState::ListAsked:
    case RunState::ListAnswerHeld:
    case RunState::Listing:
    case RunState::FileAsked:
    case RunState::FileAnswerHeld:
    case RunState::FileReceiving:
    case RunState::UploadAsked:
        return true;
    default:
        return false;
    }
}

// These are the two states in which takedata() reads bytes as payload; in the upload states it
// drops them, and in the others it leaves them waiting.
bool receivesdata(RunState state)
{
    return state == RunState::Listing || state == RunState::FileReceiving;
}

// The xml flag matters only for the listing states. Greeting still maps to unconnected, because
// only the first greeting moves the run on to connected1.
tea800state connectionstateof(RunState state, bool xml)
{
    switch (state) {
    case RunState::Idle:
    case RunState::DeviceWait:
    case RunState::Greeting:
    case RunState::Closing:
        return tea800state::ea800unconnected;
    case RunState::GreetedOnce:
        return tea800state::ea800connected1;
    case RunState::Settling:
    case RunState::Working:
        return tea800state::ea800connected2;
    case RunState::ListAsked:
    case RunState::ListAnswerHeld:
        return xml ? tea800state::ea800xmlfile : tea800state::ea800listfiles;
    case RunState::Listing:
        return xml ? tea800state::ea800xmlingfiles : tea800state::ea800listingfiles;
    case RunState::FileAsked:
    case RunState::FileAnswerHeld:
        return tea800state::ea800getfile;
    case RunState::FileReceiving:
        return tea800state::ea800gettingfile;
    case RunState::UploadAsked:
    case RunState::UploadAnswerHeld:
        return tea800state::ea800uploadfile;
    case RunState::UploadSending:
    case RunState::UploadReceipt:
        return tea800state::ea800uploadingfile;
    }
    return tea800state::ea800unconnected;
}
