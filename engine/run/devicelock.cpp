/*
 * Keeps one flock per device for as long as its conversation lasts. take() has the folder checked,
 * builds the file name from address and ports, opens that file and hands the descriptor to
 * takeflock(); on success the descriptor stays in fd, which is what marks the lock as held.
 * release(), also run by the destructor, gives it back. Each take() starts by resetting heldby and
 * refusal, so holder() and message() speak of the latest attempt only.
 */
#include "devicelock.h"

#include "localnames.h"
#include "printable.h"

#include <QCryptographicHash>
#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Longer addresses are named by their digest, so that a name stays within the file system's limit.
constexpr qsizetype longestaddress = 100;

// A folder that only its owner, this user, may write to; made when missing.
DeviceLock::Folder checkfolder(const QString &path, const QString &what)
{
    DeviceLock::Folder folder;
    folder.path = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    const auto fail = [&](int error, const QString &why) {
        folder.error = error;
        folder.reason = QStringLiteral("%1 %2 %3").arg(what, quoted(path), why);
        return folder;
    };
    const QByteArray encoded = encodename(path);
    struct stat status;
    // lstat() looks at the path itself; stat() would follow a link, and the symbolic link test
    // below could never match.
    if (::lstat(encoded.constData(), &status) != 0) {
        if (errno != ENOENT)
            return fail(errno, QStringLiteral("cannot be used: %1").arg(qt_error_string(errno)));
        // EEXIST is no failure: another process may have made the folder since the first lstat().
        // The second lstat() then fills status, so the checks below judge whatever stands there
        // now.
        if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
            return fail(errno, QStringLiteral("cannot be made: %1").arg(qt_error_string(errno)));
        if (::lstat(encoded.constData(), &status) != 0)
            return fail(errno, QStringLiteral("cannot be used: %1").arg(qt_error_string(errno)));
    }
    if (S_ISLNK(status.st_mode))
        return fail(ELOOP, QStringLiteral("is a symbolic link, not a folder of this user's own"));
    if (!S_ISDIR(status.st_mode))
        return fail(ENOTDIR, QStringLiteral("is not a folder"));
    if (status.st_uid != ::geteuid())
        return fail(EPERM, QStringLiteral("belongs to user %1, not to this user (%2)").arg(status.st_uid).arg(::geteuid()));
    // 022 holds the write bits of group and others: mode 0755 passes, while 0770 leaves 020 and is
    // refused.
    if ((status.st_mode & 022) != 0)
        return fail(EPERM, QStringLiteral("may be written by other users (mode %1)")
                               .arg(QString::number(status.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0'))));
    return folder;
}

} // namespace

DeviceLock::~DeviceLock()
{
    release();
}

DeviceLock::Folder DeviceLock::runtimefolder()
{
    // The base directory rules: a relative path is not the user's runtime folder.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        return checkfolder(QDir::cleanPath(runtime), QStringLiteral("The runtime folder"));
    // The temporary folder is shared between users, so the user id in the name keeps their folders
    // apart: user 1000 gets "vellumsync-1000".
    return checkfolder(QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/vellumsync-%1").arg(::geteuid()),
                       QStringLiteral("The private folder"));
}

QString DeviceLock::lockname(const QString &address, quint16 commandport, quint16 dataport)
{
    // Trimmed and lower-cased first, so that " Tablet" and "tablet" lead to the same lock.
    const QByteArray host = address.trimmed().toLower().toUtf8();
    QByteArray safe;
    if (host.size() > longestaddress) {
        safe = QCryptographicHash::hash(host, QCryptographicHash::Sha256).toHex().left(40);
    } else {
        // Letters, digits, "." and "-" as they are; every other byte as %XX, so two addresses never share a name.
        for (const char c : host) {
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')
                safe += c;
            else
                safe += QByteArrayLiteral("%") + QByteArray::number(uchar(c), 16).rightJustified(2, '0').toUpper();
        }
        // The added "%" keeps the part from being empty or starting with a dot. It cannot be
        // mistaken for an escaped byte, which has two hex digits after its "%".
        if (safe.isEmpty() || safe.startsWith('.'))
            safe.prepend("%");
    }
    // All three values go into a single arg() call, which does not search inserted text for place
    // markers. With chained calls, the "%3" in an escaped "%3A" would be replaced by a port.
    return QStringLiteral("device-%1-%2-%3.lock")
        .arg(QString::fromLatin1(safe), QString::number(commandport), QString::number(dataport));
}

QString DeviceLock::devicewords(const QString &address, quint16 commandport, quint16 dataport)
{
    return QStringLiteral("the device at %1 (ports %2 and %3)")
        .arg(quoted(address.trimmed()), QString::number(commandport), QString::number(dataport));
}

DeviceLock::Result DeviceLock::fail(const QString &sentence)
{
    refusal = sentence;
    return Result::Failed;
}

DeviceLock::Result DeviceLock::take(const QString &address, quint16 commandport, quint16 dataport, bool checking)
{
    heldby = {};
    refusal.clear();
    const Folder folder = runtimefolder();
    if (!folder.ok()) {
        // An unusable folder also ends a lock held from an earlier call, so Failed leaves nothing
        // held.
        release();
        lockpath.clear();
        return fail(folder.reason);
    }
    const QString path = folder.path + lockname(address, commandport, dataport);
    // The lock held already is kept as it is, without calling takeflock() again, so checking has
    // no effect here.
    if (fd >= 0 && path == lockpath)
        return Result::Taken;
    // The lock of another device goes before the new one is tried; if that attempt fails, the old
    // one is not restored.
    release();
    lockpath = path;
    const QByteArray encoded = encodename(path);
    const auto unusable = [&](const QString &reason) {
        return fail(QStringLiteral("The lock file %1 of %2 cannot be used: %3")
                        .arg(quoted(path), devicewords(address, commandport, dataport), reason));
    };
    // Anything but a regular file there is left alone, not even opened.
    struct stat status;
    if (::lstat(encoded.constData(), &status) == 0 && !S_ISREG(status.st_mode))
        return unusable(QStringLiteral("it is not a regular file"));
    // O_NOFOLLOW refuses a link put there since the lstat(), and O_NONBLOCK keeps the open from
    // waiting on a FIFO. O_CLOEXEC matters for the lock itself: a started program that inherited
    // the descriptor would keep the flock alive after this process ended.
    const int descriptor = ::open(encoded.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        // Saved at once, because opening the parent folder may overwrite errno.
        const int error = errno;
        const int parent = ::open(encodename(folder.path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const QString reason = (error == EACCES || error == EPERM) && parent >= 0
            ? lockfilerefusal(parent, encodename(lockname(address, commandport, dataport)), error)
            : qt_error_string(error);
        if (parent >= 0)
            ::close(parent);
        return unusable(reason);
    }
    // The path may have changed between lstat() and open(), so the opened file itself is checked
    // again.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return unusable(QStringLiteral("it is not a regular file"));
    }
    if (takeflock(descriptor, checking, heldby) == FlockResult::Held) {
        const QString who = lockholderwords(heldby);
        refusal = who.isEmpty() ? QStringLiteral("another process, which has not said yet which it is") : who;
        return Result::Held;
    }
    fd = descriptor;
    return Result::Taken;
}

void DeviceLock::release()
{
    // Makes a second call harmless, such as the destructor's after an explicit release(). lockpath
    // stays, so path() still names the file tried last.
    if (fd < 0)
        return;
    releaseflock(fd);
    fd = -1;
}
