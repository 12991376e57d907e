// SPDX-License-Identifier: GPL-3.0-or-later
#include "versionkeeper.h"

#include "localnames.h"
#include "printable.h"
#include "targettree.h"

#include <QList>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString versionsfolder = QStringLiteral("versions");

// The most a record may hold; more is not a record of the tool's.
constexpr qsizetype maxrecordbytes = 4096;

// The highest run number a record may give: a record beyond it is no
// record of the tool's, and the next number never overflows.
constexpr qint64 maxrunnumber = 1000000000000000LL;

// Folders below a run folder that pruning goes into, at most; a deeper one is no run folder's.
constexpr int maxrundepth = 64;

struct RunRecord
{
    qint64 run = 0;
    QDateTime start;
};

// The record in the run folder runfd, when one of the tool's is there.
std::optional<RunRecord> readrecord(int runfd)
{
    FileDescriptor fd(::openat(runfd, VersionKeeper::recordname, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maxrecordbytes)
        return std::nullopt;
    QByteArray text(maxrecordbytes, Qt::Uninitialized);
    const ssize_t count = ::pread(fd.get(), text.data(), size_t(text.size()), 0);
    if (count <= 0)
        return std::nullopt;
    text.truncate(count);
    const QList<QByteArray> lines = text.split('\n');
    if (lines.first() != "vellumsync run folder")
        return std::nullopt;
    RunRecord record;
    bool numbered = false;
    for (const QByteArray &line : lines) {
        if (line.startsWith("run ")) {
            record.run = line.mid(4).toLongLong(&numbered);
        } else if (line.startsWith("start ")) {
            record.start = QDateTime::fromString(QString::fromLatin1(line.mid(6)), Qt::ISODateWithMs);
        }
    }
    if (!numbered || record.run <= 0 || record.run > maxrunnumber)
        return std::nullopt;
    return record;
}

QByteArray recordtext(qint64 run, const QDateTime &start)
{
    return "vellumsync run folder\nrun " + QByteArray::number(run) + "\nstart "
        + start.toOffsetFromUtc(start.offsetFromUtc()).toString(Qt::ISODateWithMs).toLatin1() + '\n';
}

// Calls found(name, runfd) for every real folder (not a link) in versionsfd.
template <typename Found>
void eachfolder(int versionsfd, Found found)
{
    const int listed = ::openat(versionsfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return;
    DIR *directory = ::fdopendir(listed);
    if (!directory) {
        ::close(listed);
        return;
    }
    while (const dirent *entry = ::readdir(directory)) {
        const QByteArrayView name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        FileDescriptor run(::openat(versionsfd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (run.valid())
            found(name.toByteArray(), run.get());
    }
    ::closedir(directory);
}

bool writeall(int fd, const char *data, qint64 count)
{
    while (count > 0) {
        const ssize_t written = ::write(fd, data, size_t(qMin<qint64>(count, 1 << 30)));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        data += written;
        count -= written;
    }
    return true;
}

// Copies the open file from into a new file name in the open folder folderfd,
// with from's permissions and times; 0 or the error number. Nothing is left
// under name when it fails.
int copyfile(int from, int folderfd, const QByteArray &name)
{
    struct stat status;
    if (::fstat(from, &status) != 0)
        return errno;
    const mode_t mode = status.st_mode & 07777;
    // Without a name until it is whole, where the file system allows.
    bool named = false;
    FileDescriptor to(::openat(folderfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (!to.valid()) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return errno;
        to.reset(::openat(folderfd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!to.valid())
            return errno;
        named = true;
    }
    const auto fail = [&](int error) {
        if (named)
            ::unlinkat(folderfd, name.constData(), 0);
        return error;
    };
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t count = ::read(from, buffer.data(), size_t(buffer.size()));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return fail(errno);
        if (count == 0)
            break;
        if (!writeall(to.get(), buffer.constData(), count))
            return fail(errno);
    }
    ::fchmod(to.get(), mode);
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    ::futimens(to.get(), times);
    if (!named) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(to.get());
        if (::linkat(AT_FDCWD, self.constData(), folderfd, name.constData(), AT_SYMLINK_FOLLOW) != 0)
            return errno;
        return 0;
    }
    // Some file systems say only at the close that the disk is full.
    if (::close(to.release()) != 0)
        return fail(errno);
    return 0;
}

// Removes the folder name of parentfd and everything in it, never following a
// link and never going into another file system; false when anything stays.
bool removetree(int parentfd, const QByteArray &name)
{
    struct stat parent;
    FileDescriptor folder(::openat(parentfd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (!folder.valid() || ::fstat(parentfd, &parent) != 0 || ::fstat(folder.get(), &status) != 0
        || status.st_dev != parent.st_dev)
        return false;
    QList<QByteArray> folders;
    bool whole = true;
    {
        const int listed = duplicate(folder.get());
        DIR *directory = listed < 0 ? nullptr : ::fdopendir(listed);
        if (!directory) {
            if (listed >= 0)
                ::close(listed);
            return false;
        }
        while (const dirent *entry = ::readdir(directory)) {
            const QByteArrayView entryname(entry->d_name);
            if (entryname == "." || entryname == "..")
                continue;
            struct stat child;
            if (::fstatat(folder.get(), entry->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0) {
                whole = false;
            } else if (S_ISDIR(child.st_mode)) {
                folders.append(entryname.toByteArray());
            } else if (::unlinkat(folder.get(), entry->d_name, 0) != 0) {
                whole = false; // a link goes, not what it names
            }
        }
        ::closedir(directory);
    }
    for (const QByteArray &child : std::as_const(folders))
        whole = removetree(folder.get(), child) && whole;
    return whole && ::unlinkat(parentfd, name.constData(), AT_REMOVEDIR) == 0;
}

// Adds the path (below the run folder, "/" between names) of every regular
// file below folderfd to copies, the run's record aside; never follows a
// link or goes into another file system. False when a folder cannot be read
// whole, or lies too deep.
bool listcopies(int folderfd, const QByteArray &prefix, dev_t device, int depth, QSet<QByteArray> &copies)
{
    if (depth > maxrundepth)
        return false;
    const int listed = duplicate(folderfd);
    DIR *directory = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!directory) {
        if (listed >= 0)
            ::close(listed);
        return false;
    }
    // fdopendir reads from where the descriptor is: the start, for a fresh folder.
    ::rewinddir(directory);
    bool whole = true;
    QList<QByteArray> folders;
    while (const dirent *entry = ::readdir(directory)) {
        const QByteArrayView name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat child;
        if (::fstatat(folderfd, entry->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0) {
            whole = false;
        } else if (S_ISDIR(child.st_mode)) {
            folders.append(name.toByteArray());
        } else if (S_ISREG(child.st_mode) && !(depth == 0 && name == VersionKeeper::recordname)) {
            copies.insert(prefix + name.toByteArray());
        }
    }
    ::closedir(directory);
    for (const QByteArray &name : std::as_const(folders)) {
        FileDescriptor child(::openat(folderfd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status;
        if (!child.valid() || ::fstat(child.get(), &status) != 0 || status.st_dev != device) {
            whole = false;
            continue;
        }
        whole = listcopies(child.get(), prefix + name + '/', device, depth + 1, copies) && whole;
    }
    return whole;
}

// Removes the copies named in drop below folderfd (paths as listcopies()
// gives them), and the folders that are empty then; a copy not named stays.
void thincopies(int folderfd, const QByteArray &prefix, const QSet<QByteArray> &drop, int depth)
{
    if (depth > maxrundepth)
        return;
    const int listed = duplicate(folderfd);
    DIR *directory = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!directory) {
        if (listed >= 0)
            ::close(listed);
        return;
    }
    ::rewinddir(directory);
    QList<QByteArray> folders;
    while (const dirent *entry = ::readdir(directory)) {
        const QByteArrayView name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat child;
        if (::fstatat(folderfd, entry->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(child.st_mode))
            folders.append(name.toByteArray());
        else if (S_ISREG(child.st_mode) && drop.contains(prefix + name.toByteArray()))
            ::unlinkat(folderfd, entry->d_name, 0);
    }
    ::closedir(directory);
    for (const QByteArray &name : std::as_const(folders)) {
        FileDescriptor child(::openat(folderfd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child.valid())
            continue;
        thincopies(child.get(), prefix + name + '/', drop, depth + 1);
        // Only an empty folder goes.
        ::unlinkat(folderfd, name.constData(), AT_REMOVEDIR);
    }
}

} // namespace

void VersionKeeper::startrun(TargetTree *targettree, const QDateTime &start)
{
    tree = targettree;
    runstart = start;
    runfd.reset();
    runpath.clear();
    copies = 0;
}

bool VersionKeeper::makerunfolder()
{
    if (runfd.valid())
        return true;
    runerror = 0;
    runreason.clear();
    const auto fail = [this](int error, const QString &reason) {
        runerror = error;
        runreason = reason;
        return false;
    };
    if (!tree || !tree->isopen())
        return fail(EBADF, QStringLiteral("the target folder is not open"));
    const QString versions = tree->rootpath() + versionsfolder + QLatin1Char('/');
    TargetTree::Folder folder = tree->folder(versions, true);
    if (!folder.ok())
        return fail(folder.error, folder.reason);

    // The next run's number: one more than any run folder's before it; a
    // record out of range is none, so the number stays in range too.
    qint64 last = 0;
    eachfolder(folder.fd.get(), [&last](const QByteArray &, int fd) {
        if (const std::optional<RunRecord> record = readrecord(fd))
            last = qMax(last, record->run);
    });

    // A folder of its own, also for two runs within a second, or a clock that went back.
    const QString stamp = runstart.toString(QStringLiteral("yyyy-MM-dd_HHmmss"));
    QString name = stamp;
    for (int n = 2;; ++n) {
        if (::mkdirat(folder.fd.get(), encodename(name).constData(), 0777) == 0)
            break;
        if (errno != EEXIST)
            return fail(errno, QStringLiteral("%1 cannot be made: %2").arg(quoted(versions + name), qt_error_string(errno)));
        name = QStringLiteral("%1_%2").arg(stamp).arg(n);
    }
    const QByteArray encoded = encodename(name);
    FileDescriptor made(::openat(folder.fd.get(), encoded.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made.valid())
        return fail(errno, QStringLiteral("%1 cannot be opened: %2").arg(quoted(versions + name), qt_error_string(errno)));
    const QByteArray record = recordtext(qMin(last + 1, maxrunnumber), runstart);
    FileDescriptor recordfd(::openat(made.get(), recordname, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    int error = recordfd.valid() ? 0 : errno;
    if (error == 0 && !writeall(recordfd.get(), record.constData(), record.size()))
        error = errno;
    if (error == 0 && ::close(recordfd.release()) != 0)
        error = errno;
    if (error != 0) {
        // Without its record the folder would be no run folder: it goes again.
        ::unlinkat(made.get(), recordname, 0);
        ::unlinkat(folder.fd.get(), encoded.constData(), AT_REMOVEDIR);
        return fail(error, QStringLiteral("%1 cannot be written: %2")
                               .arg(quoted(versions + name + QLatin1Char('/') + QLatin1String(recordname)),
                                    qt_error_string(error)));
    }
    runfd = std::move(made);
    runname = encoded;
    runpath = versions + name + QLatin1Char('/');
    return true;
}

void VersionKeeper::tidyafterfailure(const QString &relativefolder)
{
    if (!runfd.valid())
        return;
    if (copies > 0) {
        // The folders made for this copy alone go again; one that holds another copy stays.
        QString folder = relativefolder;
        while (folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        while (!folder.isEmpty()) {
            // Each folder is removed from its parent, reached without following a link.
            const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
            const QString parent = folder.first(qMax<qsizetype>(slash, 0));
            const TargetTree::Folder reached = walkfolder(runfd.get(), runpath, parent, false);
            if (!reached.ok()
                || ::unlinkat(reached.fd.get(), encodename(QStringView(folder).sliced(slash + 1)).constData(), AT_REMOVEDIR) != 0)
                break;
            folder = parent;
        }
        return;
    }
    // No copy landed in the run's folder: it goes whole, record and all, and the next copy makes it anew.
    FileDescriptor versionsfd(::openat(runfd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (versionsfd.valid())
        removetree(versionsfd.get(), runname);
    runfd.reset();
    runname.clear();
    runpath.clear();
}

VersionKeeper::Kept VersionKeeper::keep(int folderfd, const QByteArray &name, const QString &path)
{
    Kept kept;
    const auto fail = [&kept](int error, const QString &reason) {
        kept.error = error;
        kept.reason = reason;
        return std::move(kept);
    };
    if (!makerunfolder())
        return fail(runerror, runreason);
    const QString relative = path.mid(tree->rootpath().size());
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    const QString relativefolder = relative.first(slash + 1);
    TargetTree::Folder folder = walkfolder(runfd.get(), runpath, relativefolder, true);
    if (!folder.ok()) {
        tidyafterfailure(relativefolder);
        return fail(folder.error, folder.reason);
    }
    kept.path = runpath + relative;
    // A second name for the same file costs nothing, and the file stays
    // where it is until the new one replaces it in one step.
    if (::linkat(folderfd, name.constData(), folder.fd.get(), name.constData(), 0) != 0) {
        const int error = errno;
        // Another file system, or one without links: a copy.
        const auto failcopy = [&](int number, const QString &reason) {
            tidyafterfailure(relativefolder);
            return fail(number, reason);
        };
        if (error != EXDEV && error != EPERM && error != EMLINK && error != EOPNOTSUPP)
            return failcopy(error, QStringLiteral("%1 cannot be made: %2").arg(quoted(kept.path), qt_error_string(error)));
        FileDescriptor from(::openat(folderfd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!from.valid()) {
            const int number = errno;
            return failcopy(number, QStringLiteral("it cannot be read: %1").arg(qt_error_string(number)));
        }
        // The folder is an O_PATH descriptor: files are made through a real one.
        FileDescriptor into(::openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!into.valid()) {
            const int number = errno;
            return failcopy(number, QStringLiteral("%1 cannot be opened: %2").arg(quoted(kept.path), qt_error_string(number)));
        }
        if (const int copied = copyfile(from.get(), into.get(), name); copied != 0)
            return failcopy(copied, QStringLiteral("%1 cannot be written: %2").arg(quoted(kept.path), qt_error_string(copied)));
    }
    ++copies;
    kept.folder = std::move(folder.fd);
    kept.name = name;
    kept.relativefolder = relativefolder;
    return kept;
}

void VersionKeeper::unkeep(const Kept &kept)
{
    if (!kept.ok() || !kept.folder.valid() || kept.name.isEmpty())
        return;
    if (::unlinkat(kept.folder.get(), kept.name.constData(), 0) != 0)
        return;
    copies = qMax(copies - 1, 0);
    tidyafterfailure(kept.relativefolder);
}

namespace {

// A run folder of versions/, as pruning finds it.
struct RunFolder
{
    QByteArray name;
    RunRecord record;
    QSet<QByteArray> copies; // below the run folder
};


// The run folders below versions/ that hold copies, newest first (by the run's
// number, whatever the clock said); those without a copy go at once.
QList<RunFolder> runfolders(int versionsfd, const QString &versions, VersionKeeper::Pruned &pruned)
{
    QList<RunFolder> runs;
    QList<QByteArray> empty;
    eachfolder(versionsfd, [&](const QByteArray &name, int fd) {
        const std::optional<RunRecord> record = readrecord(fd);
        struct stat run;
        if (!record || ::fstat(fd, &run) != 0)
            return;
        RunFolder found{name, *record, {}};
        // A folder that cannot be looked at whole is left as it is.
        if (!listcopies(fd, {}, run.st_dev, 0, found.copies)) {
            pruned.notes << QStringLiteral("%1 cannot be looked at whole, and is left as it is.")
                                .arg(quoted(versions + QLatin1Char('/') + decodename(name)));
            return;
        }
        // A run folder without a copy (one left by a run that ended while making it) counts for nothing.
        if (found.copies.isEmpty())
            empty.append(name);
        else
            runs.append(std::move(found));
    });
    for (const QByteArray &name : std::as_const(empty))
        removetree(versionsfd, name);
    std::sort(runs.begin(), runs.end(), [](const RunFolder &a, const RunFolder &b) {
        if (a.record.run != b.record.run)
            return a.record.run > b.record.run;
        return a.name > b.name;
    });
    return runs;
}

// An old run folder goes whole, or keeps only the copies given (the only
// earlier ones of their files) and says so.
void prunerun(int versionsfd, const QString &versions, const RunFolder &run, const QSet<QByteArray> &only,
              VersionKeeper::Pruned &pruned)
{
    const QString runname = quoted(versions + QLatin1Char('/') + decodename(run.name));
    if (only.isEmpty()) {
        if (removetree(versionsfd, run.name))
            ++pruned.removed;
        else
            pruned.notes << QStringLiteral("%1 could not be removed whole.").arg(runname);
        return;
    }
    FileDescriptor runfd(::openat(versionsfd, run.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (runfd.valid())
        thincopies(runfd.get(), {}, QSet<QByteArray>(run.copies).subtract(only), 0);
    QStringList names;
    for (const QByteArray &path : only)
        names << decodename(path);
    names.sort();
    pruned.kept << QStringLiteral("%1 keeps %2 of its copies, the only earlier ones of their files: %3%4.")
                       .arg(runname, QString::number(only.size()), quoted(names.mid(0, 3).join(QStringLiteral(", "))),
                            names.size() > 3 ? QStringLiteral(" and %1 more").arg(names.size() - 3) : QString());
}

} // namespace

VersionKeeper::Pruned VersionKeeper::prune(int rootfd, const QString &rootpath, int keepruns)
{
    Pruned pruned;
    if (keepruns <= 0 || rootfd < 0)
        return pruned;
    const QString versions = rootpath + versionsfolder;
    struct stat status;
    if (::fstatat(rootfd, "versions", &status, AT_SYMLINK_NOFOLLOW) != 0)
        return pruned;
    if (!S_ISDIR(status.st_mode)) {
        pruned.notes << QStringLiteral("%1 is %2, not a folder of the tool's own: nothing there is removed.")
                            .arg(quoted(versions), S_ISLNK(status.st_mode) ? QStringLiteral("a symbolic link")
                                                                           : QStringLiteral("a file"));
        return pruned;
    }
    FileDescriptor folder(::openat(rootfd, "versions", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid())
        return pruned;
    const QList<RunFolder> runs = runfolders(folder.get(), versions, pruned);
    // Every file keeps its newest earlier copy: an older run folder goes
    // only when each of its copies has a newer one that stays; otherwise it
    // keeps the copies that have none, and only those.
    QSet<QByteArray> kept;
    for (qsizetype at = 0; at < qMin<qsizetype>(keepruns, runs.size()); ++at)
        kept.unite(runs.at(at).copies);
    for (qsizetype at = keepruns; at < runs.size(); ++at) {
        const QSet<QByteArray> only = QSet<QByteArray>(runs.at(at).copies).subtract(kept);
        prunerun(folder.get(), versions, runs.at(at), only, pruned);
        kept.unite(only);
    }
    return pruned;
}
