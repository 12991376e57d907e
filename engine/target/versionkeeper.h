// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "filedescriptor.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

class TargetTree;

// The earlier copies a run keeps: before a download replaces a mirrored file
// with different bytes, the old copy goes to TARGET/versions/<run start>/
// under its path below the target. The run's folder there is made when the
// first copy is kept, and goes again when that copy fails, and holds a record of the tool's own (".vellumsync-run":
// the run's number, one more than any run folder before it, and its start),
// which is what makes it a run folder: pruning orders run folders by that
// number, never by their names or the clock, and leaves alone whatever has no
// record, is a link, or is not a folder.
class VersionKeeper
{
public:
    // The record in each run folder.
    static constexpr const char *recordname = ".vellumsync-run";

    // A copy kept, or why it could not be.
    struct Kept
    {
        QString path;         // where the copy is now
        int error = 0;        // the system's error number when it could not be kept
        QString reason;       // the same in words
        FileDescriptor folder; // the copy's folder, to take it back
        QByteArray name;
        QString relativefolder; // that folder below the run's folder

        bool ok() const { return error == 0; }
    };

    struct Pruned
    {
        int removed = 0;    // run folders removed
        QStringList notes;  // what was left alone, and why, for the log
        QStringList kept;   // older run folders that keep the only earlier copies of some files
    };

    // Forgets the last run's folder; copies go below tree's target.
    void startrun(TargetTree *tree, const QDateTime &start);

    // Keeps the regular file name of the open folder folderfd, the mirrored
    // copy at path (below the target), by a second link to it where the file
    // system allows, otherwise by a copy; the file itself is not touched.
    Kept keep(int folderfd, const QByteArray &name, const QString &path);
    // Takes a kept copy back: the file it was kept of was not replaced after all.
    void unkeep(const Kept &kept);

    // This run's folder, once made.
    QString runfolder() const { return runpath; }

    // Removes every run folder below the target's versions/ but the newest
    // keepruns that hold copies, except the copies that are the only earlier
    // ones of their files: an older run folder keeps those, and only those.
    // Run folders that hold no copy are removed and count for nothing.
    static Pruned prune(int rootfd, const QString &rootpath, int keepruns);

private:
    bool makerunfolder();
    // A copy failed: what was made for it goes, and the run's folder too while no copy has landed in it.
    void tidyafterfailure(const QString &relativefolder);

    TargetTree *tree = nullptr;
    QDateTime runstart;
    FileDescriptor runfd;
    QByteArray runname; // in versions/
    QString runpath;
    int copies = 0;     // kept in this run's folder
    int runerror = 0;
    QString runreason;
};
