// SPDX-License-Identifier: GPL-3.0-or-later
#include "stagedfile.h"

#include "heldcopy.h"
#include "localfiles.h"
#include "localnames.h"
#include "printable.h"
#include "targettree.h"
#include "versionkeeper.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file without a name gets one through the process's view of its descriptor.
QByteArray descriptorpath(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

// Whether the two open files hold the same bytes; false when either cannot be read.
bool samebytes(int first, int second)
{
    struct stat a;
    struct stat b;
    if (::fstat(first, &a) != 0 || ::fstat(second, &b) != 0 || a.st_size != b.st_size)
        return false;
    constexpr qsizetype chunk = 256 * 1024;
    QByteArray one(chunk, Qt::Uninitialized);
    QByteArray other(chunk, Qt::Uninitialized);
    for (off_t at = 0; at < a.st_size;) {
        const ssize_t count = ::pread(first, one.data(), size_t(chunk), at);
        if (count <= 0 || ::pread(second, other.data(), size_t(count), at) != count
            || std::memcmp(one.constData(), other.constData(), size_t(count)) != 0)
            return false;
        at += count;
    }
    return true;
}

} // namespace

StagedFile::StagedFile(TargetTree &targettree, const QString &path)
    : tree(targettree), finalpath(path)
{
}

StagedFile::~StagedFile()
{
    discard();
}

bool StagedFile::fail(int number, const QString &why, bool fatalfailure)
{
    error = number;
    reason = why;
    isfatal = fatalfailure;
    scope.clear();
    return false;
}

bool StagedFile::failwrite(int number, const QString &why, bool staged)
{
    // A full or read-only file system ends the run only when it is the target's own.
    const bool full = filesystemcannottakefiles(number);
    const bool own = full && (staged || !folder.valid() || tree.ownfilesystem(folder.get(), number));
    fail(number, why, own);
    if (full && !own)
        scope = TargetTree::filesystemkey(folder.get(), number);
    return false;
}

bool StagedFile::checkexisting(const QString &failure)
{
    struct stat status;
    if (::fstatat(folder.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        existed = false;
        if (errno == ENOENT)
            return true;
        return fail(errno, QStringLiteral("%1: %2").arg(failure, qt_error_string(errno)));
    }
    existed = true;
    // Only a regular file is the mirror's to replace.
    if (S_ISLNK(status.st_mode))
        return fail(ELOOP, failure + QStringLiteral(": a symbolic link stands under its name, and is left as it is"));
    if (S_ISDIR(status.st_mode))
        return fail(EISDIR, failure + QStringLiteral(": a folder stands under its name"));
    if (!S_ISREG(status.st_mode))
        return fail(EEXIST, failure + QStringLiteral(": something that is not a regular file stands under its name"));
    if (::faccessat(folder.get(), name.constData(), W_OK, AT_EACCESS) != 0)
        return fail(errno, failure + QStringLiteral(": the file under its name may not be written: %1").arg(qt_error_string(errno)));
    // A file that replaces an earlier copy keeps its permissions.
    mode = status.st_mode & 07777;
    return true;
}

bool StagedFile::open(bool expectabsent)
{
    discard();
    error = 0;
    reason.clear();
    isfatal = false;
    kept.clear();
    same = false;
    existed = false;
    mode = 0666;
    name = encodename(QStringView(finalpath).sliced(finalpath.lastIndexOf(QLatin1Char('/')) + 1));

    TargetTree::Folder reached = tree.folder(directorypart(finalpath), false);
    if (!reached.ok())
        return fail(reached.error, QStringLiteral("cannot create it: its folder cannot be used: ") + reached.reason,
                    filesystemcannottakefiles(reached.error));
    folder = std::move(reached.fd);
    // What stands under the final name now decides, as it would for a file
    // opened there directly.
    if (!expectabsent && !checkexisting(QStringLiteral("cannot create it")))
        return false;

    if (reached.stageable) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            tempname = stagedfilename();
            file.reset(::openat(tree.stagingfd(), tempname.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            if (file.valid() || errno != EEXIST)
                break;
        }
        if (!file.valid()) {
            const int number = errno;
            tempname.clear();
            // The tool's own folder that takes no file: no download can be stored.
            return fail(number, QStringLiteral("cannot create it in %1: %2").arg(quoted(tree.stagingpath()), qt_error_string(number)),
                        mirrorcannottakefiles(number));
        }
    } else {
        // Its folder lies on another mount inside the target: the file is made there, without a name until it is whole.
        file.reset(::openat(folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
        if (!file.valid()) {
            const int number = errno;
            if (number == EOPNOTSUPP || number == EISDIR || number == EINVAL)
                return fail(number, QStringLiteral("cannot create it: its folder is on another file system than %1, "
                                                   "and that file system cannot hold a file without a name until it "
                                                   "is whole (%2)")
                                        .arg(quoted(tree.stagingpath()), qt_error_string(number)));
            return failwrite(number, QStringLiteral("cannot create it: %1").arg(qt_error_string(number)), false);
        }
    }
    if (mode != 0666)
        ::fchmod(file.get(), mode);
    return true;
}

bool StagedFile::write(const char *data, qint64 count)
{
    while (count > 0) {
        const ssize_t written = ::write(file.get(), data, size_t(qMin<qint64>(count, 1 << 30)));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            const int number = errno;
            const bool staged = !tempname.isEmpty();
            discard();
            return failwrite(number, QStringLiteral("cannot write it: %1").arg(qt_error_string(number)), staged);
        }
        if (written == 0) {
            const bool staged = !tempname.isEmpty();
            discard();
            return failwrite(ENOSPC, QStringLiteral("cannot write it: %1").arg(qt_error_string(ENOSPC)), staged);
        }
        data += written;
        count -= written;
    }
    return true;
}

bool StagedFile::sameasexisting()
{
    FileDescriptor old(::openat(folder.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!old.valid())
        return false;
    if (tempname.isEmpty())
        return samebytes(old.get(), file.get());
    FileDescriptor staged(::openat(tree.stagingfd(), tempname.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return staged.valid() && samebytes(old.get(), staged.get());
}

bool StagedFile::movein(bool replace)
{
    const int flags = replace ? 0 : RENAME_NOREPLACE;
    if (!tempname.isEmpty()) {
        if (::renameat2(tree.stagingfd(), tempname.constData(), folder.get(), name.constData(), flags) == 0) {
            tempname.clear();
            return true;
        }
        // A file system without the flag: the name was free a moment ago.
        if (!replace && (errno == EINVAL || errno == ENOSYS)
            && ::renameat(tree.stagingfd(), tempname.constData(), folder.get(), name.constData()) == 0) {
            tempname.clear();
            return true;
        }
        return false;
    }
    // A file without a name takes one; a file it replaces goes in one step, by a rename from a name of its own.
    const QByteArray self = descriptorpath(file.get());
    if (!replace)
        return ::linkat(AT_FDCWD, self.constData(), folder.get(), name.constData(), AT_SYMLINK_FOLLOW) == 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray beside = stagedfilename();
        if (::linkat(AT_FDCWD, self.constData(), folder.get(), beside.constData(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        if (::renameat(folder.get(), beside.constData(), folder.get(), name.constData()) == 0)
            return true;
        const int number = errno;
        ::unlinkat(folder.get(), beside.constData(), 0);
        errno = number;
        return false;
    }
    errno = EEXIST;
    return false;
}

bool StagedFile::commit(VersionKeeper *versions, HeldCopy *held)
{
    kept.clear();
    same = false;
    if (!closewritten() || !stillbelowtarget())
        return false;
    // Nothing was there when the file was opened, or what was there may have
    // changed meanwhile: what stands there now decides, and a file that came
    // meanwhile is replaced only as any other.
    for (int look = 0; look < 2; ++look) {
        if (!checkexisting(QStringLiteral("cannot store it"))) {
            discard();
            return false;
        }
        if (existed && (versions || held) && sameasexisting()) {
            // The same bytes again: the copy stays as it is, and no second one piles up.
            same = true;
            if (held) {
                held->kind = HeldCopy::Kind::Unchanged;
                held->finalpath = finalpath;
            }
            discard();
            return true;
        }
        QByteArray heldname;
        if (existed && held && !holdexisting(heldname))
            return false;
        VersionKeeper::Kept keptcopy;
        if (existed && versions && !keepexisting(*versions, keptcopy, heldname))
            return false;
        if (movein(existed)) {
            kept = keptcopy.path;
            if (held)
                notepublished(*held, heldname);
            discard();
            return true;
        }
        const int number = errno;
        if (!heldname.isEmpty())
            ::unlinkat(tree.stagingfd(), heldname.constData(), 0);
        if (versions)
            versions->unkeep(keptcopy);
        // A file under the name that came meanwhile is looked at once more.
        if (number == EEXIST && !existed)
            continue;
        return failmovein(number);
    }
    discard();
    return fail(EEXIST, QStringLiteral("cannot store it: %1").arg(qt_error_string(EEXIST)));
}

bool StagedFile::closewritten()
{
    if (!file.valid())
        return fail(EBADF, QStringLiteral("cannot store it: %1").arg(qt_error_string(EBADF)));
    if (!tempname.isEmpty()) {
        // Some file systems report a full disk only when the file is closed.
        if (::close(file.release()) != 0) {
            const int number = errno;
            discard();
            return failwrite(number, QStringLiteral("cannot write it: %1").arg(qt_error_string(number)), true);
        }
    } else if (::fdatasync(file.get()) != 0) {
        // A file without a name cannot be closed before it has one: the disk says now whether it took it all.
        const int number = errno;
        discard();
        return failwrite(number, QStringLiteral("cannot write it: %1").arg(qt_error_string(number)), false);
    }
    return true;
}

bool StagedFile::stillbelowtarget()
{
    // The folder may have been moved away meanwhile and something put in its
    // place: the file goes nowhere but where its path leads, below the target.
    const QString directory = directorypart(finalpath);
    if (tree.stillat(folder.get(), directory))
        return true;
    discard();
    tree.forget();
    return fail(ESTALE, QStringLiteral("cannot store it: its folder %1 was moved during the run").arg(quoted(directory)));
}

bool StagedFile::holdexisting(QByteArray &heldname)
{
    // Held by a second link in the staging folder: only a folder on its mount can.
    if (tempname.isEmpty()) {
        discard();
        return fail(EXDEV, QStringLiteral("cannot store it: its bytes are unverified, and the copy they would replace "
                                          "cannot be held aside on the mount of %1")
                               .arg(quoted(tree.stagingpath())));
    }
    heldname = stagedfilename();
    if (::linkat(folder.get(), name.constData(), tree.stagingfd(), heldname.constData(), 0) == 0)
        return true;
    const int number = errno;
    heldname.clear();
    discard();
    return fail(number, QStringLiteral("cannot store it: its bytes are unverified, and the copy they would replace "
                                       "cannot be held aside: %1")
                            .arg(qt_error_string(number)),
                filesystemcannottakefiles(number));
}

bool StagedFile::keepexisting(VersionKeeper &versions, VersionKeeper::Kept &keptcopy, const QByteArray &heldname)
{
    keptcopy = versions.keep(folder.get(), name, finalpath);
    if (keptcopy.ok())
        return true;
    if (!heldname.isEmpty())
        ::unlinkat(tree.stagingfd(), heldname.constData(), 0);
    discard();
    return fail(keptcopy.error, QStringLiteral("cannot store it: the copy it would replace cannot be kept (%1); that "
                                               "copy stays as it was")
                                    .arg(keptcopy.reason));
}

void StagedFile::notepublished(HeldCopy &held, const QByteArray &heldname) const
{
    struct stat published = {};
    ::fstatat(folder.get(), name.constData(), &published, AT_SYMLINK_NOFOLLOW);
    held.kind = heldname.isEmpty() ? HeldCopy::Kind::Nothing : HeldCopy::Kind::Held;
    held.finalpath = finalpath;
    held.heldname = heldname;
    held.device = published.st_dev;
    held.inode = published.st_ino;
    held.size = published.st_size;
    held.mtimens = qint64(published.st_mtim.tv_sec) * 1000000000 + published.st_mtim.tv_nsec;
}

bool StagedFile::failmovein(int number)
{
    const bool staged = !tempname.isEmpty();
    discard();
    if (number == EXDEV)
        return fail(number, QStringLiteral("cannot store it: its folder is on another mount than %1")
                                .arg(quoted(tree.stagingpath())));
    return failwrite(number, QStringLiteral("cannot store it: %1").arg(qt_error_string(number)), staged);
}

void StagedFile::discard()
{
    file.reset();
    if (!tempname.isEmpty()) {
        ::unlinkat(tree.stagingfd(), tempname.constData(), 0);
        tempname.clear();
    }
}
