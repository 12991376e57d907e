// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolfolder.h"

#include "folders.h"
#include "localfiles.h"
#include "localnames.h"


#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Names and makes the tool's folder in a target, and reads small files whole. maketoolfolder()
// makes what is missing, then checks what stands there, and reports through error and reason.
// readtoolfilewhole() sorts the outcome of a read into a kind, which readtoolfile() reduces to
// bytes or nothing.
QString toolfolderpath(const QString &targetfolder)
{
    return normalizepath(targetfolder) + QStringLiteral(".vellumsync");
}

ToolFolder maketoolfolder(const QString &targetfolder)
{
    ToolFolder folder;
    folder.path = toolfolderpath(targetfolder);
    const auto fail = [&folder](int error, const QString &reason = {}) {
        folder.error = error;
        folder.reason = reason.isEmpty() ? qt_error_string(error) : reason;
        return folder;
    };
    const QByteArray encoded = encodename(folder.path);
    struct stat status;
    // lstat() sees a link itself, even one that leads nowhere, so folders are made only when the
    // name is free.
    if (::lstat(encoded.constData(), &status) != 0) {
        if (errno != ENOENT)
            return fail(errno);
        if (const int error = makedirectories(normalizepath(targetfolder)); error != 0)
            return fail(error);
        // Another run may make the folder at the same moment. EEXIST is therefore let through, and
        // the second lstat() fills status for the type checks below.
        if (::mkdir(encoded.constData(), 0777) != 0 && errno != EEXIST)
            return fail(errno);
        if (::lstat(encoded.constData(), &status) != 0)
            return fail(errno);
    }
    if (S_ISLNK(status.st_mode))
        return fail(ELOOP, QStringLiteral("it is a symbolic link, not a folder of the tool's own"));
    if (!S_ISDIR(status.st_mode))
        return fail(EEXIST, QStringLiteral("something that is not a folder stands there"));
    return folder;
}

ToolFileRead readtoolfilewhole(const QString &path, qint64 maxbytes)
{
    ToolFileRead result;
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the fstat() check then
    // turns it away.
    const int fd = ::open(encodename(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.kind = errno == ELOOP ? ToolFileRead::Link : ToolFileRead::Missing;
        return result;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        result.kind = ToolFileRead::NotRegular;
        return result;
    }
    // Set before the limit is checked, so that a TooLarge result can still say how big the file
    // was.
    result.size = status.st_size;
    if (status.st_size > maxbytes) {
        ::close(fd);
        result.kind = ToolFileRead::TooLarge;
        return result;
    }
    // One more byte than allowed tells a file that grew meanwhile.
    QByteArray data(qsizetype(status.st_size) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    // read() may bring fewer bytes than asked for, so it goes on until the buffer is full or the
    // file ends.
    while (filled < data.size()) {
        const ssize_t count = ::read(fd, data.data() + filled, size_t(data.size() - filled));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        filled += count;
    }
    ::close(fd);
    // With maxbytes 100 and a file of 100 bytes the buffer holds 101. A file that has grown fills
    // it, and 101 is over the limit.
    if (filled > maxbytes) {
        result.kind = ToolFileRead::TooLarge;
        return result;
    }
    data.truncate(filled);
    result.kind = ToolFileRead::Read;
    result.data = std::move(data);
    return result;
}

std::optional<QByteArray> readtoolfile(const QString &path, qint64 maxbytes)
{
    ToolFileRead read = readtoolfilewhole(path, maxbytes);
    if (read.kind != ToolFileRead::Read)
        return std::nullopt;
    return std::move(read.data);
}
