#pragma once

#include "lockholder.h"

#include <QString>

// One conversation with a device at a time, across all of the user's
// processes: a device that holds one conversation at a time drops the one it
// has for a newer connection, so a run, a dry run, a refetch or a presence
// check of one program would end another's run. Each takes this lock before
// it opens any connection to the device, and holds it until its connections
// are closed. It is an advisory lock (flock) on a file named after the
// device's address and ports in the user's runtime folder; the system lets go
// of it when the process ends, however it ends. While held, the file names
// its holder for whoever finds it so.
class DeviceLock
{
public:
    enum class Result {
        Taken,  // this process may talk to the device now
        Held,   // another holds it: see holder() and message()
        Failed, // the runtime folder or the lock file cannot be used: see message()
    };

    // The folder of the user's device locks: $XDG_RUNTIME_DIR when it is an
    // absolute path (a relative one is ignored), else a private folder of the
    // user's own in the temporary folder. It must be a real folder of this
    // user's that no one else may write to; a missing one is made, mode 0700.
    struct Folder
    {
        QString path;  // with its "/"
        int error = 0;
        QString reason; // why it cannot be used, naming it

        bool ok() const { return error == 0; }
    };
    static Folder runtimefolder();

    // The lock file's name for a device: its address made safe for a file name, and its ports.
    static QString lockname(const QString &address, quint16 commandport, quint16 dataport);
    // "the device at "127.0.0.1" (ports 20000 and 20001)"
    static QString devicewords(const QString &address, quint16 commandport, quint16 dataport);

    DeviceLock() = default;
    ~DeviceLock();
    DeviceLock(const DeviceLock &) = delete;
    DeviceLock &operator=(const DeviceLock &) = delete;

    // Takes the lock of this device; never waits. Taken at once when this one
    // holds it already. checking: only to check that the device is there, which
    // the lock file says, so that a run finding it held waits the moment it takes.
    Result take(const QString &address, quint16 commandport, quint16 dataport, bool checking = false);
    void release();
    bool taken() const { return fd >= 0; }
    // The lock file taken or tried last.
    const QString &path() const { return lockpath; }

    const LockHolder &holder() const { return heldby; }
    // After Held: who talks to the device ("vellumsync-cli (process 1234),
    // since ..."); after Failed: why the lock cannot be used, naming the file.
    const QString &message() const { return refusal; }

private:
    Result fail(const QString &sentence);

    int fd = -1;
    QString lockpath;
    LockHolder heldby;
    QString refusal;
};
