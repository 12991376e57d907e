// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishedfile.h"

#include "localnames.h"

#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Links followed at most before giving up, as the kernel does.
constexpr int maxlinks = 40;

PublishResult failed(int error, const QString &reason = {})
{
    return PublishResult{error, reason.isEmpty() ? qt_error_string(error) : reason, false};
}

// The folder part of path with its "/", or nothing for a bare name.
QByteArray folderof(const QByteArray &path)
{
    return path.left(path.lastIndexOf('/') + 1);
}

// The file a chain of symbolic links at path ends in, when none of them leads
// to anything that exists yet. False (errno set) when the chain does not end
// or a link cannot be read.
bool followdanglinglinks(QByteArray &path)
{
    for (int hops = 0; hops <= maxlinks; ++hops) {
        struct stat status;
        if (::lstat(path.constData(), &status) != 0 || !S_ISLNK(status.st_mode))
            return true;
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(path.constData(), target.data(), size_t(target.size()));
        if (length < 0)
            return false;
        if (length >= target.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        target.truncate(length);
        path = target.startsWith('/') ? target : folderof(path) + target;
    }
    errno = ELOOP;
    return false;
}

// 0, or the error number of the write that failed.
int writeall(int fd, const QByteArray &data)
{
    const char *next = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, size_t(qMin<qint64>(left, 1 << 30)));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return EIO;
        next += written;
        left -= written;
    }
    return 0;
}

// A pipe whose reader has gone raises SIGPIPE at the write, which would end the
// program: while one of these lives the signal is held back, and one raised
// meanwhile is taken away, so that the write fails with EPIPE instead.
class HeldSigpipe
{
public:
    HeldSigpipe()
    {
        sigemptyset(&pipeonly);
        sigaddset(&pipeonly, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        pendingbefore = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeonly, &previous);
    }
    ~HeldSigpipe()
    {
        if (!pendingbefore) {
            const timespec none = {0, 0};
            while (sigtimedwait(&pipeonly, nullptr, &none) > 0) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    HeldSigpipe(const HeldSigpipe &) = delete;
    HeldSigpipe &operator=(const HeldSigpipe &) = delete;

private:
    sigset_t pipeonly;
    sigset_t previous;
    bool pendingbefore = false;
};

// A FIFO, a terminal or another character device takes the data as it is;
// nothing is replaced and nothing made beside it.
PublishResult writeinplace(const QByteArray &path, const QByteArray &data)
{
    // Without a reader a FIFO refuses at once instead of waiting for one.
    const int fd = ::open(path.constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENXIO)
            return failed(ENXIO, QStringLiteral("it is a FIFO that no program reads from"));
        return failed(errno);
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !(S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode))) {
        ::close(fd);
        return failed(EAGAIN, QStringLiteral("what stands there changed while it was being written"));
    }
    // The reader sets the pace.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int error = 0;
    {
        const HeldSigpipe held;
        error = writeall(fd, data);
    }
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error != 0)
        return failed(error);
    PublishResult written;
    written.inplace = true;
    return written;
}

void syncfolder(const QByteArray &folder)
{
    const int fd = ::open(folder.isEmpty() ? "." : folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A file the user may write in a folder the user may not (a settings file an
// administrator made writable beside an installed program) is rewritten in
// place, as nothing can be put beside it: its room is reserved first, so that
// a full disk refuses before a byte changes. Where the file system cannot
// reserve room, the first failure stands.
PublishResult rewriteinplace(const QByteArray &path, const QByteArray &data, int firsterror)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failed(firsterror);
    struct stat status;
    int error = 0;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        error = firsterror;
    else if (!data.isEmpty() && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(data.size())) != 0)
        error = errno == ENOSPC || errno == EDQUOT ? errno : firsterror;
    if (error == 0) {
        error = writeall(fd, data);
        if (error == 0 && ::ftruncate(fd, off_t(data.size())) != 0)
            error = errno;
        if (error == 0 && ::fsync(fd) != 0)
            error = errno;
    }
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    return error == 0 ? PublishResult{} : failed(error);
}

// Whether the user's regular file at path may be written: the system lets
// this user write it, and its permissions let anyone write it at all (a file
// made read-only for all is kept so, also from root). 0 or the refusal.
PublishResult userwritable(const QByteArray &path, const struct stat &status)
{
    if ((status.st_mode & 0222) == 0)
        return failed(EACCES, QStringLiteral("it is read-only (mode %1), and is not replaced")
                                  .arg(QString::number(status.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0'))));
    if (::access(path.constData(), W_OK) != 0) {
        const int error = errno;
        return failed(error, QStringLiteral("this user may not write it (%1), and it is not replaced").arg(qt_error_string(error)));
    }
    return {};
}

// Writes data into a new temporary file beside path and renames it over path
// once it is whole on the disk. old: what stands at path now (a regular file),
// or nothing.
PublishResult replacefile(const QByteArray &path, const QByteArray &data, const struct stat *old, PublishAt where)
{
    const QByteArray folder = folderof(path);
    QByteArray temppath;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char name[48];
        std::snprintf(name, sizeof name, ".vellumsync-%012llx.new",
                      static_cast<unsigned long long>(QRandomGenerator::global()->generate64() & 0xffffffffffffULL));
        temppath = folder + name;
        // A new file gets the usual permissions; a replacement the old file's, set below.
        fd = ::open(temppath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, old ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        if (old && where == PublishAt::UserPath && (errno == EACCES || errno == EPERM))
            return rewriteinplace(path, data, errno);
        return failed(errno);
    }

    if (old) {
        if (::geteuid() == 0 && (old->st_uid != 0 || old->st_gid != 0))
            (void)::fchown(fd, old->st_uid, old->st_gid);
        ::fchmod(fd, old->st_mode & 07777);
    }
    int error = writeall(fd, data);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error != 0) {
        ::unlink(temppath.constData());
        return failed(error);
    }

    // What stands at the path is looked at again just before it is replaced.
    struct stat now;
    if (::lstat(path.constData(), &now) == 0 ? !S_ISREG(now.st_mode) : errno != ENOENT) {
        ::unlink(temppath.constData());
        return failed(EAGAIN, QStringLiteral("what stands there changed while it was being written"));
    }
    if (::rename(temppath.constData(), path.constData()) != 0) {
        error = errno;
        ::unlink(temppath.constData());
        return failed(error);
    }
    syncfolder(folder);
    return {};
}

} // namespace

PublishResult publishfile(const QString &path, const QByteArray &data, PublishAt where)
{
    return publishfile(encodename(path), data, where);
}

PublishResult publishfile(const QByteArray &encodedpath, const QByteArray &data, PublishAt where)
{
    if (encodedpath.isEmpty())
        return failed(ENOENT);
    QByteArray path = encodedpath;
    struct stat status;
    if (where == PublishAt::UserPath) {
        // What the links lead to decides. /dev/stdout and the like lead to a
        // pipe or a terminal through links only the kernel can follow, so
        // those are opened by the path as given.
        if (::stat(path.constData(), &status) != 0) {
            if (errno != ENOENT)
                return failed(errno);
            if (!followdanglinglinks(path))
                return failed(errno);
            return replacefile(path, data, nullptr, where);
        }
        if (S_ISREG(status.st_mode)) {
            char *resolved = ::realpath(path.constData(), nullptr);
            if (!resolved)
                return failed(errno);
            path = resolved;
            ::free(resolved);
            if (const PublishResult refused = userwritable(path, status); !refused.ok())
                return refused;
            return replacefile(path, data, &status, where);
        }
    } else if (::lstat(path.constData(), &status) != 0) {
        if (errno != ENOENT)
            return failed(errno);
        return replacefile(path, data, nullptr, where);
    }
    if (S_ISREG(status.st_mode))
        return replacefile(path, data, &status, where);
    if (S_ISLNK(status.st_mode))
        return failed(ELOOP, QStringLiteral("it is a symbolic link, and the tool writes no file of its own through one"));
    if (S_ISDIR(status.st_mode))
        return failed(EISDIR);
    if (where == PublishAt::ToolFile)
        return failed(EINVAL, QStringLiteral("it is not a regular file, and the tool replaces nothing else"));
    if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode))
        return writeinplace(path, data);
    if (S_ISBLK(status.st_mode))
        return failed(EINVAL, QStringLiteral("it is a block device, which the tool never writes"));
    return failed(EINVAL, QStringLiteral("it is a socket, not a file"));
}

PublishResult publishable(const QString &userpath)
{
    QByteArray path = encodename(userpath);
    if (path.isEmpty())
        return failed(ENOENT);
    struct stat status;
    if (::stat(path.constData(), &status) != 0) {
        if (errno != ENOENT)
            return failed(errno);
        if (!followdanglinglinks(path))
            return failed(errno);
        // A new file: its folder must be there and take it.
        const QByteArray folder = folderof(path);
        const QByteArray where = folder.isEmpty() ? QByteArray(".") : folder;
        if (::stat(where.constData(), &status) != 0) {
            const int error = errno;
            if (error == ENOENT)
                return failed(error, QStringLiteral("the folder %1 it would go in is not there").arg(decodename(where)));
            return failed(error);
        }
        if (!S_ISDIR(status.st_mode))
            return failed(ENOTDIR, QStringLiteral("%1 is not a folder").arg(decodename(where)));
        if (::access(where.constData(), W_OK | X_OK) != 0) {
            const int error = errno;
            return failed(error, QStringLiteral("the folder %1 takes no new file: %2").arg(decodename(where), qt_error_string(error)));
        }
        return {};
    }
    if (S_ISREG(status.st_mode))
        return userwritable(path, status);
    if (S_ISDIR(status.st_mode))
        return failed(EISDIR, QStringLiteral("it is a folder"));
    if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode))
        return {};
    if (S_ISBLK(status.st_mode))
        return failed(EINVAL, QStringLiteral("it is a block device, which the tool never writes"));
    return failed(EINVAL, QStringLiteral("it is a socket, not a file"));
}
