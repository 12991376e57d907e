// SPDX-License-Identifier: GPL-3.0-or-later
#include "targettree.h"

#include "folders.h"
#include "localfiles.h"
#include "localnames.h"
#include "printable.h"
#include "toolfolder.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reaches folders below an open target by descriptor, and sets up the staging folder. open() has
// to succeed first: it opens the target, walks to the staging folder, notes its mount and clears
// leftover staged files. folder() then hands out descriptors through walkfolder(), starting at the
// folder reached last when the new path lies below it, and marks those a rename from staging can
// reach. stillat() walks from the root without that shortcut, and forget() drops it. The file
// system helpers tell write failures apart by mount or device.
constexpr const char *stagedprefix = ".vellumsync-";
constexpr const char *stagedsuffix = ".part";
constexpr int stageddigits = 12;

// The staging folder in the tool's own folder.
const QString stagingfolder = QStringLiteral(".vellumsync/tmp/");

// The result has no descriptor, and that is what makes ok() false; the error number alone does
// not.
TargetTree::Folder failedfolder(int error, const QString &reason)
{
    TargetTree::Folder folder;
    folder.error = error;
    folder.reason = reason;
    return folder;
}

// Removes the staged files in the staging folder; returns how many.
int removestaged(int stagingfd)
{
    // stagingfd is an O_PATH descriptor, which cannot be listed, so the folder is opened again for
    // reading. fdopendir() takes the new descriptor over and closedir() closes it. A folder that
    // cannot be listed counts as nothing removed, and open() goes on.
    const int listed = ::openat(stagingfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return 0;
    DIR *directory = ::fdopendir(listed);
    if (!directory) {
        ::close(listed);
        return 0;
    }
    int removed = 0;
    while (const dirent *entry = ::readdir(directory)) {
        struct stat status;
        // A folder or a link stays even under a staged name, and a file counts only once
        // unlinkat() has succeeded.
        if (isstagedfilename(QByteArrayView(entry->d_name))
            && ::fstatat(stagingfd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)
            && ::unlinkat(stagingfd, entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(directory);
    return removed;
}

} // namespace

bool TargetTree::open(const QString &targetfolder)
{
    close();
    rootname = normalizepath(targetfolder);
    // close() clears failure and failuremessage, so it has to run before they are set.
    const auto fail = [this](int error, const QString &sentence) {
        close();
        failure = error;
        failuremessage = sentence;
        return false;
    };
    // O_PATH is enough to walk from and needs no read permission on the folder. O_NOFOLLOW is left
    // out on purpose of the rule that the target itself may be a link.
    root.reset(::open(encodename(rootname).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid())
        return fail(errno, cannottakefiles(targetfolder, errno));
    Folder own = walkfolder(root.get(), rootname, stagingfolder, true);
    if (!own.ok()) {
        if (mirrorcannottakefiles(own.error))
            return fail(own.error, cannottakefiles(targetfolder, own.error));
        return fail(own.error, QStringLiteral("The tool's own folder cannot be used: %1; the run stops.").arg(own.reason));
    }
    // Every download is written here first: a folder that takes no file
    // means the mirror takes none.
    if (::faccessat(own.fd.get(), ".", W_OK, AT_EACCESS) != 0)
        return fail(errno, cannottakefiles(targetfolder, errno));
    staging = std::move(own.fd);
    stagingmount = mountof(staging.get());
    // This relies on the caller's lock: without it, the staged files of a run still going on would
    // be removed too.
    stale = removestaged(staging.get());
    return true;
}

// rootname and stagingmount keep their values. The methods that use them check root or staging
// first, and a successful open() sets both anew.
void TargetTree::close()
{
    root.reset();
    staging.reset();
    lastfd.reset();
    lastpath.clear();
    failure = 0;
    failuremessage.clear();
    stale = 0;
}

QString TargetTree::stagingpath() const
{
    return rootname + stagingfolder;
}

TargetTree::Folder TargetTree::folder(const QString &path, bool make)
{
    if (!root.valid())
        return failedfolder(EBADF, QStringLiteral("the target folder is not open"));
    // rootname ends in "/", so with a target /t/ the path /t2/a/ does not pass for one below it.
    if (!path.startsWith(rootname))
        return failedfolder(EINVAL, QStringLiteral("%1 is not in the target folder").arg(quoted(path)));
    Folder found;
    // Most files go into the folder of the file before.
    if (lastfd.valid() && path == lastpath) {
        // The caller gets a descriptor of its own and may close it without touching the remembered
        // one. If the duplicate fails, the walk below tries again with no names left to walk, and
        // brings back the reason.
        found.fd.reset(duplicate(lastfd.get()));
        found.stageable = laststageable;
        if (found.ok())
            return found;
    }
    // With lastpath /t/a/, a request for /t/a/b/ walks only the name b, while /t/ab/ does not
    // match and starts from the root.
    if (lastfd.valid() && path.startsWith(lastpath))
        found = walkfolder(lastfd.get(), lastpath, QStringView(path).sliced(lastpath.size()), make);
    else
        found = walkfolder(root.get(), rootname, QStringView(path).sliced(rootname.size()), make);
    if (found.ok()) {
        // Unknown mounts never compare equal, so a folder whose mount cannot be told is not
        // stageable.
        found.stageable = mountof(found.fd.get()) == stagingmount;
        lastpath = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
        lastfd.reset(duplicate(found.fd.get()));
        laststageable = found.stageable;
        // Without a descriptor to remember, the path goes too; the caller still gets the folder
        // found.
        if (!lastfd.valid())
            lastpath.clear();
    }
    return found;
}

// Holds a descriptor of the folder reached so far and opens each next name relative to it, so a
// folder renamed or swapped for a link higher up cannot divert the walk. The caller keeps from,
// since the walk works on a duplicate. An empty relative gives the starting folder itself.
TargetTree::Folder walkfolder(int from, const QString &frompath, QStringView relative, bool make)
{
    TargetTree::Folder folder;
    folder.fd.reset(duplicate(from));
    if (!folder.fd.valid())
        return failedfolder(errno, QStringLiteral("%1 cannot be opened: %2").arg(quoted(frompath), qt_error_string(errno)));
    QString path = frompath;
    qsizetype start = 0;
    while (start < relative.size()) {
        qsizetype end = relative.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = relative.size();
        const QStringView component = relative.sliced(start, end - start);
        start = end + 1;
        // Doubled slashes give empty names: a//b/ yields a, an empty name and b, and the loop ends
        // after the last "/".
        if (component.isEmpty() || component == QLatin1String("."))
            continue;
        path += component;
        path += QLatin1Char('/');
        // A ".." would climb out of the tree; device names never hold one.
        if (component == QLatin1String(".."))
            return failedfolder(EINVAL, QStringLiteral("%1 goes up a folder").arg(quoted(path)));
        const QByteArray name = encodename(component);
        const int parent = folder.fd.get();
        // O_PATH with O_NOFOLLOW alone would open a link itself; O_DIRECTORY beside them makes the
        // open fail there instead.
        int next = ::openat(parent, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && make) {
            // EEXIST means something came to stand there since the open above; the open below
            // decides whether it is a folder.
            if (::mkdirat(parent, name.constData(), 0777) != 0 && errno != EEXIST) {
                const int error = errno;
                TargetTree::Folder failed = failedfolder(error, QStringLiteral("%1 cannot be made: %2").arg(quoted(path), qt_error_string(error)));
                // The parent goes along, so that the caller can ask which file system refused the
                // new folder, for example with filesystemkey().
                failed.at = std::move(folder.fd);
                return failed;
            }
            next = ::openat(parent, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            const int error = errno;
            struct stat status;
            // The error number alone does not tell a link from a file, so the name itself is
            // looked at to word the reason. chopped(1) drops the "/" added to path above.
            if ((error == ENOTDIR || error == ELOOP) && ::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(status.st_mode))
                    return failedfolder(ELOOP, QStringLiteral("%1 is a symbolic link, not a folder").arg(quoted(path.chopped(1))));
                return failedfolder(ENOTDIR, QStringLiteral("%1 is not a folder").arg(quoted(path.chopped(1))));
            }
            return failedfolder(error, QStringLiteral("%1 cannot be opened: %2").arg(quoted(path), qt_error_string(error)));
        }
        folder.fd.reset(next);
    }
    return folder;
}

// A remembered descriptor would still lead to a folder that has been moved away, hence the walk
// from root. Both folders are open while they are compared, so an inode number cannot be reused in
// between.
bool TargetTree::stillat(int fd, const QString &path)
{
    if (!root.valid() || !path.startsWith(rootname))
        return false;
    const Folder now = walkfolder(root.get(), rootname, QStringView(path).sliced(rootname.size()), false);
    struct stat there;
    struct stat held;
    return now.ok() && ::fstat(now.fd.get(), &there) == 0 && ::fstat(fd, &held) == 0 && there.st_dev == held.st_dev
        && there.st_ino == held.st_ino;
}

void TargetTree::forget()
{
    lastfd.reset();
    lastpath.clear();
}

// In doubt the answer is true: without a staging folder, with an unknown mount or after a failed
// fstat(), the failure counts as the target's own.
bool TargetTree::ownfilesystem(int fd, int error) const
{
    if (!staging.valid())
        return true;
    // Read-only is a mount's: a read-only mount of the target's own disk is another place.
    if (error == EROFS)
        return mountof(fd) == stagingmount || !mountof(fd).known;
    struct stat folder;
    struct stat own;
    if (::fstat(fd, &folder) != 0 || ::fstat(staging.get(), &own) != 0)
        return true;
    return folder.st_dev == own.st_dev;
}

// The word in front keeps the two kinds of number apart, so mount 40 and device 40 are different
// keys.
QString TargetTree::filesystemkey(int fd, int error)
{
    if (error == EROFS) {
        const Mount mount = mountof(fd);
        return mount.known ? QStringLiteral("mount %1").arg(mount.id) : QString();
    }
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return {};
    return QStringLiteral("device %1").arg(quint64(status.st_dev));
}

QStringList TargetTree::filesystemkeys(int fd)
{
    QStringList keys;
    // The two numbers only choose the branch of filesystemkey(): EROFS gives the mount's key,
    // ENOSPC the device's.
    for (const int error : {EROFS, ENOSPC}) {
        if (const QString key = filesystemkey(fd, error); !key.isEmpty())
            keys << key;
    }
    return keys;
}

bool filesystemcannottakefiles(int errornumber)
{
    // A used-up quota counts as a full file system.
    return errornumber == ENOSPC || errornumber == EDQUOT || errornumber == EROFS;
}

TargetTree::Mount TargetTree::mountof(int fd)
{
    struct statx status;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) != 0)
        return {};
    // A kernel that does not tell the mount tells the device at least; a
    // rename between two mounts of one device then fails, and says why.
    if (status.stx_mask & STATX_MNT_ID)
        return {status.stx_mnt_id, true};
    // The top bit keeps a device apart from an ordinary mount id. Device 8:1 becomes
    // 0x8000000800000001.
    return {(quint64(status.stx_dev_major) << 32 | status.stx_dev_minor) | (quint64(1) << 63), true};
}

int duplicate(int fd)
{
    // Close-on-exec is set in the same step, which dup() would not do. Both descriptors share one
    // read position, so a listing through the copy has to rewind if the original was read.
    return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

QByteArray stagedfilename()
{
    char name[64];
    // The mask leaves 48 bits, at most twelve hexadecimal digits, and smaller values are padded
    // with zeros: 255 becomes 0000000000ff. isstagedfilename() counts on that fixed length.
    std::snprintf(name, sizeof name, "%s%0*llx%s", stagedprefix, stageddigits,
                  static_cast<unsigned long long>(QRandomGenerator::global()->generate64() & 0xffffffffffffULL),
                  stagedsuffix);
    return QByteArray(name);
}

bool isstagedfilename(QByteArrayView name)
{
    const QByteArrayView prefix(stagedprefix);
    const QByteArrayView suffix(stagedsuffix);
    // The length, 12 + 12 + 5 = 29, is checked first, so the slice below stays in range. Capital
    // digits are refused, as stagedfilename() writes small ones.
    if (name.size() != prefix.size() + stageddigits + suffix.size() || !name.startsWith(prefix) || !name.endsWith(suffix))
        return false;
    for (const char c : name.sliced(prefix.size(), stageddigits)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}
