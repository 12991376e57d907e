// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "filedescriptor.h"
#include "versionkeeper.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

class TargetTree;
struct HeldCopy;

// A download's local file: written in the tool's own staging folder of the
// target (where no device name can reach), and moved to its final name only
// when every byte has arrived, so that an unfinished download leaves nothing
// behind and replaces nothing. A final folder on another mount than the
// staging folder (a mount point inside the target) gets the file without a
// name until it is whole, where its file system allows that.
//
// What stands under the final name must be the mirror's own kind of thing: a
// regular file it may replace, or nothing. Its folder is reached below the
// target without following a link.
//
// Unlike QSaveFile it does not force each file to disk before the move: a
// mirror of thousands of small files would wait for the disk thousands of
// times, and a file cut short by a crash has the wrong length, so the next
// run fetches it again.
class StagedFile
{
public:
    StagedFile(TargetTree &tree, const QString &finalpath);
    ~StagedFile();
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;

    // Creates the file; false (see errorString()) when it cannot.
    // expectabsent: the caller knows of no file under the final name, so it is
    // not looked for now; should one appear meanwhile, commit() still finds it.
    bool open(bool expectabsent = false);
    // Writes all of data; false (see errorString()) when the file took less.
    bool write(const char *data, qint64 count);
    // Closes the file and moves it over the final name; false (see
    // errorString()) when that fails, and then nothing is left of it. With
    // versions, a file under the final name whose bytes differ is first kept
    // there (keptas()); one with the same bytes stays as it is, and the new
    // file goes (unchanged()). A copy that cannot be kept fails the commit,
    // and the file under the final name stays untouched. With held, the
    // earlier copy is also held aside in the staging folder (see HeldCopy), so
    // that the new file can be undone; a copy that cannot be held (its folder
    // is on another mount than the staging folder) fails the commit.
    bool commit(VersionKeeper *versions = nullptr, HeldCopy *held = nullptr);
    const QString &keptas() const { return kept; }
    bool unchanged() const { return same; }

    // Why the last step failed, in words.
    QString errorString() const { return reason; }
    // The system's error number behind the last failure (0 when there was none).
    int errorNumber() const { return error; }
    // Whether the failure means that the mirror can take no file at all: its
    // file system is full or read-only, or the tool's own folder takes none.
    bool fatal() const { return isfatal; }
    // When the failure means that the file system of the file's folder, one
    // mounted below the target, takes no file (full or read-only): which one
    // (TargetTree::filesystemkey()). Its other files fail too; the rest go on.
    const QString &filesystem() const { return scope; }

private:
    // Looks at what stands under the final name: false, failing with failure
    // and the reason, when it may not be replaced.
    bool checkexisting(const QString &failure);
    bool sameasexisting();
    bool movein(bool replace);
    // The steps of commit(): each false (and failed) when the file cannot be stored.
    bool closewritten();
    bool stillbelowtarget();
    bool holdexisting(QByteArray &heldname);
    bool keepexisting(VersionKeeper &versions, VersionKeeper::Kept &keptcopy, const QByteArray &heldname);
    void notepublished(HeldCopy &held, const QByteArray &heldname) const;
    bool failmovein(int number);
    bool fail(int number, const QString &why, bool fatalfailure = false);
    // A write failed with number: staged, in the staging folder; otherwise in the final folder.
    bool failwrite(int number, const QString &why, bool staged);
    void discard();

    TargetTree &tree;
    QString finalpath;
    QByteArray name;          // the final name, encoded for the file system
    FileDescriptor folder;    // the final name's folder
    FileDescriptor file;      // the file being written
    QByteArray tempname;      // its name in the staging folder; empty for a file without a name
    mode_t mode = 0666;
    bool existed = false;     // a file stood under the final name when last looked
    int error = 0;
    QString reason;
    bool isfatal = false;
    QString scope;
    QString kept;
    bool same = false;
};
