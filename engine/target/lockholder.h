#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Who holds one of the tool's locks, as its lock file says: written by the
// holder when it takes the lock, read by whoever finds it held.
struct LockHolder
{
    qint64 pid = 0; // 0 when the holder has not said yet
    QString program;
    QDateTime since;
    bool checking = false; // it only checks that the device is there, and lets go within seconds
};

// What the holder writes into its lock file: this process, its program, now;
// and whether it only checks.
QByteArray lockholdertext(bool checking = false);
// What the lock file open as fd says of its holder.
LockHolder readlockholder(int fd);
// "vellumsync-cli (process 1234), since 2024-05-01 14:03:07"; empty when the holder has not said.
QString lockholderwords(const LockHolder &holder);

// Takes the lock of the open lock file fd without waiting. Taken: the file
// now names this process as its holder (checking as lockholdertext() says);
// a file system without locks counts as taken, unguarded, as before there
// were locks. Held: holder says who holds it, and fd is closed.
enum class FlockResult { Taken, Held };
FlockResult takeflock(int fd, bool checking, LockHolder &holder);
// Lets go of a lock fd holds: the file names no holder any more, fd is closed.
void releaseflock(int fd);

// Why a lock file cannot be opened when the system says EACCES or EPERM: it
// belongs to another user, or the folder it is in lets this user in no
// further. fd is the lock file's folder, name its name there.
QString lockfilerefusal(int folderfd, const QByteArray &name, int error);
