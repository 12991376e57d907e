#include "stagedfile.h"

#include "localfiles.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int hexdigits = 12;

} // namespace

StagedFile::StagedFile(const QString &path)
    : finalpath(path)
{
}

StagedFile::~StagedFile()
{
    discard();
}

bool StagedFile::checkexisting(mode_t *mode)
{
    const QByteArray target = QFile::encodeName(finalpath);
    struct stat existing;
    existed = ::stat(target.constData(), &existing) == 0;
    if (!existed)
        return true;
    if (S_ISDIR(existing.st_mode)) {
        fail(EISDIR);
        blocked = true;
        return false;
    }
    if (::access(target.constData(), W_OK) != 0) {
        fail(errno);
        blocked = true;
        return false;
    }
    // A file that replaces an earlier copy keeps its permissions.
    if (mode)
        *mode = existing.st_mode & 07777;
    return true;
}

bool StagedFile::open(bool expectabsent)
{
    // What stands under the final name now decides, as it would for a file
    // opened there directly.
    mode_t mode = 0666;
    unchecked = expectabsent;
    existed = false;
    if (!expectabsent && !checkexisting(&mode))
        return false;

    const QByteArray folder = QFile::encodeName(directorypart(finalpath));
    // The temporary name does not grow with the file's name, so a name just
    // short of the file system's limit still works.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%0*llx%s", tempprefix, hexdigits,
                      static_cast<unsigned long long>(QRandomGenerator::global()->generate64() & 0xffffffffffffULL),
                      tempsuffix);
        temppath = folder + name;
        fd = ::open(temppath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            if (mode != 0666)
                ::fchmod(fd, mode);
            return true;
        }
        if (errno != EEXIST)
            break; // not a clash of names: the folder refuses the file
    }
    fail(errno);
    temppath.clear();
    return false;
}

bool StagedFile::write(const char *data, qint64 count)
{
    while (count > 0) {
        const ssize_t written = ::write(fd, data, size_t(count));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
            return false;
        }
        if (written == 0) {
            fail(ENOSPC);
            return false;
        }
        data += written;
        count -= written;
    }
    return true;
}

bool StagedFile::commit(const QString &keepas)
{
    kept = false;
    if (fd < 0) {
        fail(EBADF);
        return false;
    }
    // Some file systems report a full disk only when the file is closed.
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) {
        fail(errno);
        discard();
        return false;
    }
    const QByteArray target = QFile::encodeName(finalpath);
    const QByteArray keep = QFile::encodeName(keepas);
    if (unchecked) {
        // Nothing was there when the file was opened: it takes the name only if
        // that is still so, in one step; otherwise what came meanwhile is looked at.
        if (::renameat2(AT_FDCWD, temppath.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
            temppath.clear();
            return true;
        }
        if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) {
            fail(errno);
            discard();
            return false;
        }
        if (!checkexisting(nullptr)) {
            discard();
            return false;
        }
    }
    if (!keepas.isEmpty() && existed) {
        // The earlier copy moves aside by a rename: no copy, and only once the new one is whole.
        if (const int made = makedirectories(directorypart(keepas)); made != 0) {
            fail(made);
            discard();
            return false;
        }
        if (std::rename(target.constData(), keep.constData()) != 0) {
            fail(errno);
            discard();
            return false;
        }
        kept = true;
    }
    // rename() replaces an existing file in one step.
    if (std::rename(temppath.constData(), target.constData()) != 0) {
        fail(errno);
        if (kept && std::rename(keep.constData(), target.constData()) == 0)
            kept = false;
        discard();
        return false;
    }
    temppath.clear();
    return true;
}

QString StagedFile::errorString() const
{
    return error == 0 ? QString() : qt_error_string(error);
}

void StagedFile::fail(int number)
{
    error = number;
    blocked = false;
}

void StagedFile::discard()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (!temppath.isEmpty()) {
        ::unlink(temppath.constData());
        temppath.clear();
    }
}

bool isstagedfilename(QStringView name)
{
    const QLatin1String prefix(StagedFile::tempprefix);
    const QLatin1String suffix(StagedFile::tempsuffix);
    if (name.size() != prefix.size() + hexdigits + suffix.size() || !name.startsWith(prefix) || !name.endsWith(suffix))
        return false;
    for (const QChar c : name.sliced(prefix.size(), hexdigits)) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

int removestagedfiles(const QString &folder)
{
    int removed = 0;
    const QStringList names = QDir(folder).entryList({QStringLiteral(".vellumsync-*.part")},
                                                     QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (isstagedfilename(name) && QFile::remove(folder + QLatin1Char('/') + name))
            ++removed;
    }
    return removed;
}
