// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "heldcopy.h"
#include "localfiles.h"
#include "versionkeeper.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What the planner needs of the local mirror, and nothing more: whether a
// listed file's copy stands there and how long it is, folders made and found
// to take files, the files below the mirror's folders, the tool's own small
// files, earlier copies kept and held, and the digests of local files. The
// planner decides; everything it reads or writes on the disk goes through
// this, so that a plan is tested without a disk. LocalMirror is the real one.
class MirrorFiles
{
public:
    virtual ~MirrorFiles() = default;

    // Local copies, as the listings are read (a dry run too). lookdone(): the
    // listings are read; what was opened to look is let go.
    virtual LocalFile look(const QString &folder, const QString &name) = 0;
    virtual void lookdone() = 0;
    // The length of the regular file at path, or -1.
    virtual qint64 filesize(const QString &path) = 0;
    // Every regular file below root: found(folder with its "/", name).
    virtual void walkfiles(const QString &root, const std::function<void(const QString &, const QString &)> &found) = 0;
    // The files directly in folder, with their lengths.
    virtual QList<LocalFileEntry> listfiles(const QString &folder) = 0;

    // Whether a download's folder takes files, made with every missing folder on the way.
    struct Readiness
    {
        enum Kind {
            Ready,  // it does
            Fails,  // it does not: its files fail, `why` says why; the rest of the mirror goes on
            Stops,  // the target's own file system takes no file: the run cannot go on
        };
        Kind kind = Ready;
        QString why;
        int error = 0; // the system's error number behind it
    };
    virtual Readiness readyfolder(const QString &directory) = 0;
    // A file that went into directory failed for why: the file system it is
    // on (a key, when the failure named one) takes no more files in this run.
    virtual void notefailed(const QString &directory, const QString &filesystem, const QString &why) = 0;
    // Makes the folder an upload is taken from, when missing.
    virtual void makefolder(const QString &path) = 0;
    // Keeps a raw listing for a look at what the device sent (Debug): empty, or why not.
    virtual QString keeplisting(const QByteArray &listing) = 0;

    // What keeps the mirrored copy a download replaces.
    virtual VersionKeeper &versions() = 0;
    // Removes the oldest run folders of versions/ beyond keepruns.
    virtual VersionKeeper::Pruned prune(int keepruns) = 0;
    // The earlier copy of a file stored unverified: put back (empty, or why
    // not), or let go.
    virtual QString undo(HeldCopy &held) = 0;
    virtual void release(HeldCopy &held) = 0;

    // The files gone from the device that earlier runs named, and those to name from now on.
    virtual QList<QByteArray> gonenamed() = 0;
    virtual QString remembergone(const QList<QByteArray> &paths) = 0;

    // Digests of local files: those the cache knows for the file as it is
    // now, those read off the event thread (then() runs on the event thread
    // once all are in the cache), and the cache written back (empty, or why
    // not).
    virtual QString loaddigests() = 0;
    virtual std::optional<QByteArray> knowndigest(const QString &path) = 0;
    virtual bool digestunknown(const QString &path) = 0;
    virtual void readdigests(const QStringList &paths, std::function<void()> then) = 0;
    virtual void canceldigests() = 0;
    virtual QString savedigests() = 0;
};
