// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "downloadreceiver.h"
#include "fetchpolicy.h"
#include "filerecord.h"
#include "folders.h"
#include "heldcopy.h"
#include "listedfiles.h"
#include "mirrorfiles.h"
#include "runoptions.h"
#include "runstats.h"
#include "steps.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class RunView;

// What the run does next once an exchange has finished: list the next folder,
// download the next file that is missing or differs in length, offer uploads,
// or end. It owns the run's folder list and both queues, compares the listed
// files with the local mirror, keeps the run's books (a record per file, the
// counts) and answers with the step to post; it never touches a connection.
//
// The run controller asks it what comes next and tells it how each exchange
// ended: listed(), downloaded(), present(), uploaded().
class MirrorPlanner
{
public:
    // ready is called with what follows work done off the event thread (the
    // digests of upload candidates). Everything the run writes goes below the
    // target of tree, which the run controller opens once it holds the target.
    MirrorPlanner(RunView &view, MirrorFiles &files, std::function<void(Next)> ready);

    // Builds the folder list for a run; false (and an error line in the view)
    // when the options do not give one. known: what earlier runs learned of
    // the device's digests.
    bool startrun(const RunOptions &options, DigestEvidence known = DigestEvidence::Unknown);
    // Removes the oldest run folders of versions/ beyond the number to keep
    // (when the run held the target), and releases the lists.
    void endrun(qint64 elapsedms, bool prune);

    const RunStats &stats() const { return run.books; }
    // The device's conversation strayed: a frame that answered nothing asked
    // (the count so far returned), data bytes that belonged to no transfer.
    int noteunasked() { return ++run.books.unasked; }
    void notestray(qint64 bytes) { run.books.straybytes += bytes; }

    // Folders: the first is always listed with "listfile", every later one with "xmlfile".
    Next firstfolder();
    const TFolderitem &currentfolder() const { return *run.folderlist.at(run.folder); }
    // Whether the current folder is listed in XML (every folder but the first).
    bool listingxml() const { return run.folder > 0; }
    // "folder ID (PATH)" for messages about the folder being listed.
    QString folderlabel() const;
    // The same for the folder whose listing came last, which may be read after
    // the next folder is asked for.
    QString listinglabel() const;
    // The folder's local directory as the status line shows it: below the target.
    QString folderstatus() const;
    // A listing of the current folder arrived whole (empty when none was
    // announced): the next folder follows, or after the last one the plan.
    // The listing is held, to be read while the device prepares the next one:
    // readheldlisting() queues its files once the next request has gone out,
    // and listed() itself reads a listing still held, and the last folder's.
    Next listed(QByteArray listing);
    // Queues the files of the listing held, if any; a stop when the run
    // cannot go on with them.
    std::optional<Next> readheldlisting();
    // The current folder's listing came with bytes around it: it is asked for
    // again once the data connection is quiet, or fails after a few tries.
    Next listingdoubtful(const QString &reason);
    // The current folder's listing could not be taken (reason says why): the
    // folder fails, its mirrored files are neither gone nor present, and the
    // run goes on with the next folder.
    Next listingfailed(const QString &reason);

    // Downloads: the file being asked for, and how its bytes are checked.
    const TFileItem &currentdownload() const { return run.downloadfilelist.front(); }
    // What keeps the mirrored copy a download replaces; none when copies are not kept.
    VersionKeeper *versions();
    // The device announced no bytes and an empty local copy stands: it is present.
    bool emptycopystands();
    Next present();
    // The current download's bytes have all arrived, with clean edges or not:
    // what the run does with them.
    FetchPolicy::Verdict judgedownload(const DownloadReceiver::Received &received, bool cleanedges);
    // What keeps the copy that the current download, stored on this verdict,
    // replaces: none for a file checked again, whose copy is its own
    // unverified one; and whether its earlier copy is to be held aside.
    VersionKeeper *versionsfor(const FetchPolicy::Verdict &verdict);
    bool holdsearlier(const FetchPolicy::Verdict &verdict) const;
    // How the current download ended: fetched again, failed, or stored (with
    // the earlier copy held aside, for unverified bytes).
    Next downloaded(const FetchPolicy::Verdict &verdict, const DownloadReceiver::Received &received,
                    const DownloadReceiver::Stored &stored, HeldCopy held = {});
    // What the run knows of the device's digests now, and whether it learned it in this run.
    DigestEvidence digestevidence() const { return run.fetches.evidence(); }
    bool learnedofdevice() const { return run.fetches.learned(); }
    // Keeps the files this run found gone from the device, when they differ
    // from those an earlier run named; empty, or why they could not be kept.
    QString remembergone();
    // The run ended while the file's bytes were arriving: it failed, for this reason.
    void interrupted(const QString &reason, qint64 bytes);

    // Uploads: the file being offered, its digest if read before.
    const TFileItem &currentupload() const { return run.uploadfilelist.front(); }
    std::optional<QByteArray> uploaddigest(const QString &path);
    enum class UploadEnd { Refused, Stored, Failed, Unconfirmed };
    // words: what the device answered (for an unconfirmed upload, empty when it said nothing).
    Next uploaded(UploadEnd end, qint64 bytes, const QString &words);
    // The run ended while the current upload was under way: it failed, for this reason.
    void uploadinterrupted(const QString &reason, qint64 bytes);

private:
    Next nextfolder();
    QString folderlabel(int index) const;
    Next nextfile();
    void lookatlisted();
    void makeplan();
    bool refetches(const TFileItem &item) const;
    void reportgone();
    void skippresentfiles();
    // Whether the folder a download goes into takes files: empty, or why not
    // (and stoppedby is set when no file of the run can be stored).
    QString readyfolder(const QString &directory);
    void ensureuploadfolder();
    Next startuploadphase();
    void builduploadlist();
    Next decideuploads();
    void pruneversions();
    void record(FileRecord &&record);
    FileRecord downloadrecord(const TFileItem &item) const;
    FileRecord uploadrecord(const TFileItem &item) const;

    RunView &view;
    std::function<void(Next)> ready;
    MirrorFiles &files; // the local mirror: everything the plan reads or writes there

    // Files stored unverified in this run: their records wait until the run
    // knows more, and their earlier copies are held aside meanwhile.
    struct Unverified
    {
        TFileItem item;
        FileRecord record;
        HeldCopy held;
        bool rechecking = false;
    };
    Unverified *unverifiedfor(const TFileItem &item);
    // The books of a download that failed, or was stored (true: its record waits, unverified).
    void bookfailed(FileRecord &fetched, const QString &reason, Unverified *earlier);
    bool bookstored(FileRecord &fetched, const FetchPolicy::Verdict &verdict, const DownloadReceiver::Received &received,
                    const DownloadReceiver::Stored &stored, Unverified *earlier, HeldCopy held);
    void recheckunverified();
    void settleunverified();
    // Globs to download again: matched against the path below the target, or
    // against the file name alone when the glob holds no "/".
    struct Refetch
    {
        QRegularExpression pattern;
        bool byname;
    };

    // Everything a run plans with: a fresh value at the start of each run.
    struct Plan
    {
        RunOptions options;
        RunStats books;
        int folder = -1;        // index in folderlist of the folder being listed
        int listingtries = 0;   // the current folder's listings that came with doubtful edges
        QByteArray heldlisting; // a listing that came whole and is not read yet
        int heldfolder = -1;    // the index of its folder; -1 when none is held
        int listingfolder = -1; // the index of the folder whose listing came last
        TFolderList folderlist;
        TFileList downloadfilelist;
        TFileList uploadfilelist;
        FetchPolicy fetches;         // what a download's bytes are worth, over the fetches of a file and the run
        QList<Unverified> unverified;
        QSet<QString> uploadfolders; // upload folders made in this run
        ListedFiles listedpaths;     // every local file the listings named
        std::size_t looked = 0;      // the queued files whose local copy was looked at
        QList<Refetch> refetchpatterns;
        std::optional<QList<QByteArray>> gonetokeep; // the gone files to keep for the next run, when changed
        QSet<QString> readyfolders;        // local folders made and found writable in this run
        QHash<QString, QString> badfolders; // local folders that cannot take files, and why
        QString stoppedby;                 // why the mirror cannot take files, when it cannot
        qint64 listingmemory = 0;          // what the files the listings named take in memory
    };
    Plan run;
};
