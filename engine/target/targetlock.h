// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "lockholder.h"
#include "toolfolder.h"

#include <QString>

// One run per target folder at a time: an advisory lock (flock) on
// TARGET/.vellumsync/lock, held from a run's start to its end, by two command
// lines as by the window and a command line, or two runs of one process. The
// system lets go of it when the process ends, however it ends, so a killed run
// never leaves it held. While held, the file names its holder for the run that
// finds it so.
class TargetLock
{
public:
    enum class Result {
        Taken,  // this run holds the target now
        Held,   // another run holds it: see holder() and message()
        Failed, // the tool's folder or the lock file cannot be used: see message()
    };

    // Who holds the lock, as its file says.
    using Holder = LockHolder;

    TargetLock() = default;
    ~TargetLock();
    TargetLock(const TargetLock &) = delete;
    TargetLock &operator=(const TargetLock &) = delete;

    // The lock file of a target folder.
    static QString lockpath(const QString &targetfolder);

    // Takes the lock of targetfolder, in its tool's folder, made by the
    // caller (maketoolfolder()). Never waits for another run.
    Result take(const ToolFolder &folder, const QString &targetfolder);
    // Lets go of the lock, if this one holds it.
    void release();
    bool taken() const { return fd >= 0; }

    const Holder &holder() const { return heldby; }
    // After Held or Failed: the sentence that says why the run does not start.
    const QString &message() const { return refusal; }
    // After Failed: the system's error number behind it.
    int errorNumber() const { return error; }

private:
    Result fail(int number, const QString &sentence);

    int fd = -1;
    Holder heldby;
    QString refusal;
    int error = 0;
};
