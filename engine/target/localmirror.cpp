// SPDX-License-Identifier: GPL-3.0-or-later
#include "localmirror.h"

#include "devicememory.h"
#include "fileidentity.h"
#include "folders.h"
#include "gonefiles.h"
#include "localnames.h"
#include "printable.h"
#include "publishedfile.h"
#include "toolfolder.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// Ties one run to its target folder. startrun() names the target, hold() makes the tool's folder,
// takes the lock and opens the tree in that order, and release() closes the tree before it gives
// the lock back. Lookups and listings go by path, while folders are made and held copies restored
// through the open tree. File systems that refused a file are gathered in badfilesystems, which
// readyfolder() asks before it lets more files in. Digests come from the worker and enter the
// cache in its callback.
void LocalMirror::startrun(const QString &targetfolder, const QDateTime &start)
{
    release();
    target = targetfolder;
    refusal.clear();
    badfilesystems.clear();
    keeper.startrun(&targettree, start);
}

// Each way out but Held leaves its reason in refusal, for message(). The lock is taken before the
// tree is opened, so a run that finds the target busy never opens it.
LocalMirror::Hold LocalMirror::hold()
{
    // The tool's own folder, and the target with it, made here and nowhere else.
    const ToolFolder tool = maketoolfolder(target);
    if (!tool.ok()) {
        refusal = mirrorcannottakefiles(tool.error)
            ? cannottakefiles(target, tool.error)
            : QStringLiteral("The tool's own folder %1 cannot be used: %2; the run stops.").arg(quoted(tool.path), tool.reason);
        return Hold::Failed;
    }
    const TargetLock::Result locked = lock.take(tool, target);
    if (locked != TargetLock::Result::Taken) {
        refusal = lock.message();
        // Only a lock that somebody else has is Busy; any other trouble with it is Failed.
        return locked == TargetLock::Result::Held ? Hold::Busy : Hold::Failed;
    }
    // A target that takes no file ends the run here, before the device is asked anything.
    if (!targettree.open(target)) {
        refusal = targettree.message();
        // The lock must not outlive a failed start, or other runs would find the target busy.
        lock.release();
        return Hold::Failed;
    }
    return Hold::Held;
}

// The worker is cancelled first, as its callback writes into this object's cache. The tree is
// closed while the lock is still held, so the next holder does not overlap with it. Calling this
// on a mirror that was never held is part of the normal path: startrun() does so.
void LocalMirror::release()
{
    digestworker.cancel();
    lookup.reset();
    targettree.close();
    lock.release();
}

DigestEvidence LocalMirror::recalldevice(const QByteArray &key) const
{
    return DeviceMemory::recall(target, key);
}

QString LocalMirror::rememberdevice(const QByteArray &key, DigestEvidence evidence)
{
    return DeviceMemory::remember(target, key, evidence);
}

// The lookup is made at the first question and lives until lookdone() or release(). While it lives
// it also remembers folders that were absent, so a folder made in between is seen only by the next
// lookup.
LocalFile LocalMirror::look(const QString &folder, const QString &name)
{
    if (!lookup)
        lookup.emplace();
    return lookup->look(folder, name);
}

void LocalMirror::lookdone()
{
    lookup.reset();
}

qint64 LocalMirror::filesize(const QString &path)
{
    return getfilesize(path);
}

// The leading :: picks the free function; without it this method would call itself without end.
// The same goes for listfiles() below.
void LocalMirror::walkfiles(const QString &root, const std::function<void(const QString &, const QString &)> &found)
{
    ::walkfiles(root, found);
}

QList<LocalFileEntry> LocalMirror::listfiles(const QString &folder)
{
    return ::listfiles(folder);
}

// Makes the folder, then asks two things in turn: whether its file system has already refused
// files in this run, and whether this user may write to it. A default Readiness means Ready.
LocalMirror::Readiness LocalMirror::readyfolder(const QString &directory)
{
    TargetTree::Folder reached = targettree.folder(directory, true);
    int error = reached.error;
    Readiness readiness;
    // A full or read-only file system: the target's own takes no file at all; one mounted below it fails its own files.
    const auto scoped = [&](int fd) {
        // Other errors concern this one folder, and without a descriptor the file system cannot be
        // told; both leave the verdict as it stands. The lambda reads error and changes readiness
        // by reference, so both must be set before it is called.
        if (!filesystemcannottakefiles(error) || fd < 0)
            return;
        if (targettree.ownfilesystem(fd, error)) {
            readiness.kind = Readiness::Stops;
            return;
        }
        // Remembered under its key, so later folders on the same file system fail at once with
        // this reason.
        if (const QString key = TargetTree::filesystemkey(fd, error); !key.isEmpty())
            badfilesystems.insert(key, reached.reason);
    };
    if (reached.ok()) {
        for (const QString &key : TargetTree::filesystemkeys(reached.fd.get())) {
            if (const auto bad = badfilesystems.constFind(key); bad != badfilesystems.cend()) {
                // badfilesystems keeps only the reason's text, so the number is drawn from the key
                // again: one that starts with "mount" gives EROFS, any other ENOSPC.
                const int refused = key.startsWith(QLatin1String("mount")) ? EROFS : ENOSPC;
                return {Readiness::Fails,
                        QStringLiteral("its folder cannot be used: its file system takes no files (%1)").arg(*bad), refused};
            }
        }
        // A folder that may not be written is known now, before its files are asked for.
        if (::faccessat(reached.fd.get(), ".", W_OK, AT_EACCESS) == 0)
            return {};
        // Taken at once, before building the messages can change errno. The check used AT_EACCESS,
        // so it speaks for the effective user, the one that file creation goes by.
        error = errno;
        reached.reason = QStringLiteral("%1 takes no files: %2").arg(quoted(directory), qt_error_string(error));
        // Set before scoped(), which may raise the kind to Stops; the other way round this would
        // turn it back to Fails.
        readiness = {Readiness::Fails, QStringLiteral("its folder cannot be used: ") + reached.reason, error};
        scoped(reached.fd.get());
        return readiness;
    }
    readiness = {Readiness::Fails, QStringLiteral("its folder cannot be used: ") + reached.reason, error};
    // With -1 scoped() does nothing, and the test below decides instead.
    scoped(reached.at.valid() ? reached.at.get() : -1);
    // A folder that cannot be made, and no way to tell where: as before, a full or read-only disk ends the run.
    if (!reached.at.valid() && filesystemcannottakefiles(error))
        readiness.kind = Readiness::Stops;
    return readiness;
}

// An empty key means the failure named no file system, and nothing is remembered. A second failure
// under the same key replaces the reason, which readyfolder() then shows in brackets.
void LocalMirror::notefailed(const QString &directory, const QString &filesystem, const QString &why)
{
    if (!filesystem.isEmpty())
        badfilesystems.insert(filesystem, QStringLiteral("%1: %2").arg(quoted(directory), why));
}

void LocalMirror::makefolder(const QString &path)
{
    targettree.folder(path, true);
}

QString LocalMirror::keeplisting(const QByteArray &listing)
{
    // Every XML listing replaces the previous one, never a link or what is not a file.
    const QString dump = targettree.rootpath() + QStringLiteral("0.txt");
    if (const PublishResult written = publishfile(encodename(dump), listing, PublishAt::ToolFile); !written.ok())
        return QStringLiteral("The listing could not be kept as %1: %2.").arg(quoted(dump), written.reason);
    return {};
}

VersionKeeper::Pruned LocalMirror::prune(int keepruns)
{
    return VersionKeeper::prune(targettree.rootfd(), targettree.rootpath(), keepruns);
}

QString LocalMirror::undo(HeldCopy &held)
{
    return restoreheld(targettree, held);
}

void LocalMirror::release(HeldCopy &held)
{
    releaseheld(targettree, held);
}

QList<QByteArray> LocalMirror::gonenamed()
{
    return GoneFiles::recall(target);
}

QString LocalMirror::remembergone(const QList<QByteArray> &paths)
{
    return GoneFiles::remember(target, paths);
}

QString LocalMirror::loaddigests()
{
    return digestcache.load(DigestCache::pathfor(target));
}

// The identity is read afresh at each call and handed to the cache with the path, so the answer is
// for the file as it stands now. A file without an identity has no known digest.
std::optional<QByteArray> LocalMirror::knowndigest(const QString &path)
{
    const std::optional<FileIdentity> now = fileidentity(path);
    return now ? digestcache.lookup(path, *now) : std::nullopt;
}

// Not the plain opposite of knowndigest(): for a file whose identity cannot be read both come back
// empty-handed, so such a file is not put forward for reading.
bool LocalMirror::digestunknown(const QString &path)
{
    const std::optional<FileIdentity> now = fileidentity(path);
    return now && !digestcache.lookup(path, *now);
}

// Results go into the cache before then() runs, so then() can ask knowndigest() for them. Those
// without an identity or a digest are left out and stay unknown. The callback holds this object's
// address, so the mirror must stay in place while the worker runs.
void LocalMirror::readdigests(const QStringList &paths, std::function<void()> then)
{
    digestworker.start(paths, [this, then = std::move(then)](const QList<DigestWorker::Result> &computed) {
        for (const DigestWorker::Result &result : computed) {
            if (result.identity && !result.digest.isEmpty())
                digestcache.insert(result.path, *result.identity, result.digest);
        }
        then();
    });
}

void LocalMirror::canceldigests()
{
    digestworker.cancel();
}

QString LocalMirror::savedigests()
{
    return digestcache.save() ? QString() : digestcache.error();
}
