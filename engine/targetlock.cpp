// SPDX-License-Identifier: GPL-3.0-or-later
#include "targetlock.h"

#include "localfiles.h"
#include "localnames.h"
#include "printable.h"
#include "toolfolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a lock file may say; more is not read.
constexpr qsizetype maxholderbytes = 4096;

// The name another run shows when this one holds the lock. Qt can give the executable's path only
// while an application object exists.
QString programname()
{
    if (QCoreApplication::instance())
        return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // Without one, the kernel's name for the process serves; Linux cuts it to 15 characters and
    // ends it with a newline, which trimmed() drops.
    QFile comm(QStringLiteral("/proc/self/comm"));
    if (comm.open(QIODevice::ReadOnly))
        return QString::fromUtf8(comm.readLine(256).trimmed());
    return QStringLiteral("unknown program");
}

// "pid 1234", "program vellumsync-cli", "since 2024-05-01T14:03:07+02:00", a line each.
QByteArray holdertext()
{
    // A local time in ISO format carries no offset, so it is given a fixed one first; that puts
    // the "+02:00" in the text and keeps the moment clear in any time zone.
    const QDateTime now = QDateTime::currentDateTime();
    return "pid " + QByteArray::number(QCoreApplication::applicationPid()) + "\nprogram " + programname().toUtf8()
        + "\nsince " + now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate).toUtf8() + '\n';
}

TargetLock::Holder readholder(int fd)
{
    QByteArray text(maxholderbytes, Qt::Uninitialized);
    const ssize_t count = ::pread(fd, text.data(), size_t(text.size()), 0);
    // A failed read gives -1 and counts as no bytes, so the holder keeps its defaults.
    text.truncate(qMax<ssize_t>(count, 0));
    TargetLock::Holder holder;
    for (const QByteArray &line : text.split('\n')) {
        // For "pid 1234" space is 3, the key "pid" and the value "1234". Without a space it is -1:
        // left(-1) is then the whole line, and the value is empty.
        const qsizetype space = line.indexOf(' ');
        const QByteArray key = line.left(space);
        const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1).trimmed();
        if (key == "pid")
            holder.pid = value.toLongLong();
        else if (key == "program")
            holder.program = printable(QByteArrayView(value), 100);
        else if (key == "since")
            holder.since = QDateTime::fromString(QString::fromLatin1(value), Qt::ISODate);
    }
    return holder;
}

QString heldsentence(const QString &targetfolder, const TargetLock::Holder &holder)
{
    QString who;
    if (holder.pid > 0) {
        who = QStringLiteral(": %1 (process %2)")
                  .arg(holder.program.isEmpty() ? QStringLiteral("a program") : holder.program)
                  .arg(holder.pid);
        if (holder.since.isValid())
            who += QStringLiteral(", since %1").arg(holder.since.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    } else {
        // The lock is taken before its text is written and emptied before it is let go, so a run
        // that comes in between finds no pid.
        who = QStringLiteral(", which has not said yet which it is");
    }
    return QStringLiteral("The target folder %1 is in use by another run%2. This run does not start.")
        .arg(quoted(targetfolder), who);
}

} // namespace

TargetLock::~TargetLock()
{
    release();
}

QString TargetLock::lockpath(const QString &targetfolder)
{
    return toolfolderpath(targetfolder) + QStringLiteral("/lock");
}

TargetLock::Result TargetLock::fail(int number, const QString &sentence)
{
    error = number;
    refusal = sentence;
    return Result::Failed;
}

TargetLock::Result TargetLock::take(const QString &targetfolder)
{
    // An flock belongs to the open file, so a lock this object still held would make its own
    // second take() come back as Held.
    release();
    heldby = {};
    refusal.clear();
    error = 0;

    const ToolFolder folder = maketoolfolder(targetfolder);
    if (!folder.ok()) {
        if (mirrorcannottakefiles(folder.error))
            return fail(folder.error, cannottakefiles(targetfolder, folder.error));
        return fail(folder.error, QStringLiteral("The tool's own folder %1 cannot be used: %2; the run stops.")
                                      .arg(quoted(folder.path), folder.reason));
    }
    const QString path = lockpath(targetfolder);
    const QByteArray encoded = encodename(path);
    const auto unusable = [&](int number, const QString &reason) {
        return fail(number, QStringLiteral("The lock file %1 cannot be used: %2; the run stops.").arg(quoted(path), reason));
    };
    // Anything but a regular file there is left alone, not even opened.
    struct stat status;
    if (::lstat(encoded.constData(), &status) == 0 && !S_ISREG(status.st_mode))
        return unusable(EINVAL, QStringLiteral("it is not a regular file"));
    // O_NOFOLLOW refuses a link put there since the lstat, O_NONBLOCK keeps a FIFO from stalling
    // the open, and O_CLOEXEC keeps a started program from inheriting the lock. O_TRUNC is absent
    // because the text may belong to a running holder.
    const int flags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int descriptor = ::open(encoded.constData(), O_RDWR | flags, 0666);
    // Another user's lock file still locks; it just cannot say who holds it.
    if (descriptor < 0 && errno == EACCES)
        descriptor = ::open(encoded.constData(), O_RDONLY | flags, 0666);
    if (descriptor < 0) {
        const int number = errno;
        if (mirrorcannottakefiles(number))
            return fail(number, cannottakefiles(targetfolder, number));
        return unusable(number, qt_error_string(number));
    }
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return unusable(EINVAL, QStringLiteral("it is not a regular file"));
    }
    while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK) {
            heldby = readholder(descriptor);
            ::close(descriptor);
            refusal = heldsentence(targetfolder, heldby);
            return Result::Held;
        }
        // A file system without locks (some network ones): the run goes on
        // unguarded, as it did before there was a lock.
        break;
    }
    fd = descriptor;
    const QByteArray text = holdertext();
    // Emptying first removes the tail of a longer text left by a run that was killed. On a
    // read-only descriptor ftruncate fails and the write is skipped, yet the lock stands.
    if (::ftruncate(fd, 0) == 0)
        (void)::pwrite(fd, text.constData(), size_t(text.size()), 0);
    return Result::Taken;
}

// The text is emptied while the lock is still held: after LOCK_UN the next run may already have
// written its own. With fd at -1 a second call, such as the destructor's, does nothing.
void TargetLock::release()
{
    if (fd < 0)
        return;
    // Let go, the file names no holder any more.
    (void)::ftruncate(fd, 0);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    fd = -1;
}
