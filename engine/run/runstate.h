// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "connectionstate.h"

#include <QString>

// Where a run is: kept in one place, by the run controller, and named for the
// developer's trace; whatever else says where the run is (whether it runs,
// whether a frame is awaited, the device's connection state) is derived from it.
enum class RunState {
    Idle,            // no run
    DeviceWait,      // another process talks to the device; the run waits its turn, nothing opened
    Greeting,        // the connections open; the device's first greeting is awaited
    GreetedOnce,     // the second greeting is awaited
    Settling,        // a request waits until the data connection has been quiet for a moment
    ListAsked,       // a "listfile" or "xmlfile" was sent; its reply is awaited
    // A frame that does not name the request came first from a device whose
    // habits are not known yet: a moment more shows whether its answer follows.
    ListAnswerHeld,
    Listing,         // an announced listing arrives on the data connection
    FileAsked,       // a "downloadfile" was sent; its reply is awaited
    FileAnswerHeld,  // as ListAnswerHeld, for a "downloadfile"
    FileReceiving,   // an announced file arrives on the data connection
    UploadAsked,     // an "uploadfile" was sent; the device's answer is awaited
    UploadAnswerHeld, // a frame came that may be a late receipt: a moment more decides
    UploadSending,   // the upload's bytes leave on the data connection
    UploadReceipt,   // every byte reached the device; its receipt is awaited
    Working,         // the run works out what comes next (a step is posted, digests are read)
    Closing,         // the run has ended; the connections close
};

QString statename(RunState state);

// Whether the run is under way (not idle, not closing).
bool isrunning(RunState state);
// Whether a frame from the device is awaited in this state.
bool awaitsframe(RunState state);
// Whether bytes on the data connection belong to the transfer under way.
bool receivesdata(RunState state);
// Whether the run waits for the device, and needs both connections for it:
// the answer to a request, or a quiet data connection before one.
bool waitsfordevice(RunState state);

// The device tool's connection state for a run state: what a listing or a
// download is waiting for, by the numbers its conversation is described with.
// Between two exchanges (Settling, Working) the greeting is done and nothing is asked.
tea800state connectionstateof(RunState state, bool xml);
