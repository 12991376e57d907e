/*
 * Guards work with flock() on an open file and uses the file's text to say who holds it.
 * takeflock() writes this process's lines once it has the lock, or reads the other holder's when
 * it does not; releaseflock() empties the text again. The lock alone decides, and the text only
 * informs: empty or partly written text gives a holder without a pid, for which lockholderwords()
 * returns nothing. The descriptor stays open after Taken and is closed after Held and on release.
 */
#include "lockholder.h"

#include "printable.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a lock file may say; more is not read.
constexpr qsizetype maxholderbytes = 4096;

QString programname()
{
    // The application's path needs a QCoreApplication. Without one the kernel's own name for the
    // process serves, which Linux cuts to 15 characters.
    if (QCoreApplication::instance())
        return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QFile comm(QStringLiteral("/proc/self/comm"));
    if (comm.open(QIODevice::ReadOnly))
        return QString::fromUtf8(comm.readLine(256).trimmed());
    return QStringLiteral("unknown program");
}

QString username(uid_t uid)
{
    struct passwd entry;
    struct passwd *found = nullptr;
    char buffer[1024];
    // The name found points into buffer, so it is copied into the result before returning. An
    // entry too long for the buffer counts as not found, and the bare number is shown.
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QStringLiteral("%1 (user %2)").arg(printable(QByteArrayView(found->pw_name), 64), QString::number(uid));
    return QStringLiteral("user %1").arg(uid);
}

} // namespace

// "pid 1234", "program vellumsync-cli", "since 2024-05-01T14:03:07+02:00", a line each.
QByteArray lockholdertext(bool checking)
{
    const QDateTime now = QDateTime::currentDateTime();
    // With a fixed offset the ISO text ends in one such as "+02:00"; a plain local time would
    // carry none and be misread in another time zone.
    return "pid " + QByteArray::number(QCoreApplication::applicationPid()) + "\nprogram " + programname().toUtf8()
        + "\nsince " + now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate).toUtf8() + '\n'
        + (checking ? "doing check\n" : "");
}

LockHolder readlockholder(int fd)
{
    QByteArray text(maxholderbytes, Qt::Uninitialized);
    const ssize_t count = ::pread(fd, text.data(), size_t(text.size()), 0);
    // A failed read gives -1, which becomes length 0 and so a holder with nothing filled in.
    text.truncate(qMax<ssize_t>(count, 0));
    LockHolder holder;
    for (const QByteArray &line : text.split('\n')) {
        // "pid 1234" has its space at 3: the key is "pid", the value "1234". Lines with an unknown
        // key are passed over.
        const qsizetype space = line.indexOf(' ');
        const QByteArray key = line.left(space);
        const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1).trimmed();
        if (key == "pid")
            holder.pid = qMax<qint64>(value.toLongLong(), 0);
        else if (key == "program")
            holder.program = printable(QByteArrayView(value), 100);
        else if (key == "since")
            holder.since = QDateTime::fromString(QString::fromLatin1(value), Qt::ISODate);
        else if (key == "doing")
            holder.checking = value == "check";
    }
    return holder;
}

QString lockholderwords(const LockHolder &holder)
{
    if (holder.pid <= 0)
        return {};
    QString words = QStringLiteral("%1 (process %2)")
                        .arg(holder.program.isEmpty() ? QStringLiteral("a program") : holder.program,
                             QString::number(holder.pid));
    if (holder.since.isValid())
        words += QStringLiteral(", since %1").arg(holder.since.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    return words;
}

QString lockfilerefusal(int folderfd, const QByteArray &name, int error)
{
    struct stat status;
    // The owner is named only when it is someone else. The status needs no right to open the file
    // itself, so it can be had even after the open was refused.
    if (::fstatat(folderfd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && status.st_uid != ::geteuid())
        return QStringLiteral("it belongs to %1, and this user may not open it (%2); that user can remove it")
            .arg(username(status.st_uid), qt_error_string(error));
    return qt_error_string(error);
}

FlockResult takeflock(int fd, bool checking, LockHolder &holder)
{
    // LOCK_NB makes the call return at once when another holds the lock; only a signal leads to
    // another try.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK) {
            // Read before fd is closed. The holder may have the lock but not have written yet, and
            // then pid is 0.
            holder = readlockholder(fd);
            ::close(fd);
            return FlockResult::Held;
        }
        // A file system without locks (some network ones): the lock's work goes on unguarded.
        break;
    }
    const QByteArray text = lockholdertext(checking);
    // Emptied first, so that a shorter text leaves no tail of the previous holder's. A failed
    // write does not matter to the lock, which is already held.
    if (::ftruncate(fd, 0) == 0)
        (void)::pwrite(fd, text.constData(), size_t(text.size()), 0);
    return FlockResult::Taken;
}

// The text goes while the lock is still held: after unlocking, another process could already have
// written its own lines, and this would wipe them.
void releaseflock(int fd)
{
    (void)::ftruncate(fd, 0);
    ::flock(fd, LOCK_UN);
    ::close(fd);
}
