// SPDX-License-Identifier: GPL-3.0-or-later
#include "targetlock.h"

#include "localfiles.h"
#include "localnames.h"
#include "printable.h"
#include "toolfolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes, reports and lets go of the advisory lock that keeps two runs off one target folder.
// take() drops whatever this object held, checks the folder the caller made, opens the lock file
// and hands its descriptor to takeflock(); only after that does fd become valid, which is what
// taken() reads. The other ways out leave fd at -1 with a full sentence in refusal, and a failure
// also sets error. The destructor releases the lock, so the object has to live as long as the run.
QString heldsentence(const QString &targetfolder, const TargetLock::Holder &holder)
{
    const QString words = lockholderwords(holder);
    const QString who = words.isEmpty() ? QStringLiteral(", which has not said yet which it is") : QStringLiteral(": ") + words;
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

TargetLock::Result TargetLock::take(const ToolFolder &folder, const QString &targetfolder)
{
    // A flock belongs to the open file, not to the process: taking the same folder twice would run
    // into this object's own lock if the first were not let go here.
    release();
    heldby = {};
    refusal.clear();
    error = 0;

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
    // lstat() does not follow a link, so a symbolic link is refused here too. When nothing stands
    // there the call fails, and the open below makes the file.
    if (::lstat(encoded.constData(), &status) == 0 && !S_ISREG(status.st_mode))
        return unusable(EINVAL, QStringLiteral("it is not a regular file"));
    // O_NOFOLLOW and O_NONBLOCK cover a link or a FIFO put there after the check above: the first
    // is refused, the second cannot make a read-only open wait. O_CLOEXEC keeps started programs
    // from inheriting the descriptor, and the lock with it.
    const int flags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int descriptor = ::open(encoded.constData(), O_RDWR | flags, 0666);
    // Another user's lock file still locks; it just cannot say who holds it.
    if (descriptor < 0 && errno == EACCES)
        descriptor = ::open(encoded.constData(), O_RDONLY | flags, 0666);
    if (descriptor < 0) {
        // Kept at once, since the lstat() below may change errno.
        const int number = errno;
        // A lock file of another user's is no sign that the mirror takes no files.
        if ((number == EACCES || number == EPERM) && ::lstat(encoded.constData(), &status) == 0
            && status.st_uid != ::geteuid())
            return unusable(number, lockfilerefusal(AT_FDCWD, encoded, number));
        if (mirrorcannottakefiles(number))
            return fail(number, cannottakefiles(targetfolder, number));
        return unusable(number, qt_error_string(number));
    }
    // The name may have come to mean another file between lstat() and open(); fstat() asks about
    // the one really opened.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return unusable(EINVAL, QStringLiteral("it is not a regular file"));
    }
    if (takeflock(descriptor, false, heldby) == FlockResult::Held) {
        refusal = heldsentence(targetfolder, heldby);
        return Result::Held;
    }
    fd = descriptor;
    return Result::Taken;
}

void TargetLock::release()
{
    if (fd < 0)
        return;
    releaseflock(fd);
    // A later release(), such as the destructor's, then returns at once.
    fd = -1;
}
