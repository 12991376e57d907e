#pragma once

#include "connectionstate.h"
#include "digestcache.h"
#include "digestpolicy.h"
#include "digestworker.h"
#include "downloadreceiver.h"
#include "filerecord.h"
#include "folders.h"
#include "listedfiles.h"
#include "localfiles.h"
#include "runoptions.h"
#include "runstats.h"
#include "versionkeeper.h"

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
class TargetTree;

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
    MirrorPlanner(RunView &view, TargetTree &tree, std::function<void(Next)> ready);

    // Builds the folder list for a run; false (and the view's error message)
    // when the options do not give one.
    bool startrun(const RunOptions &options);
    // Removes the oldest run folders of versions/ beyond the number to keep
    // (when the run held the target), and releases the lists.
    void endrun(qint64 elapsedms, bool prune);

    const RunStats &stats() const { return books; }
    RunStats &stats() { return books; }

    // Folders: the first is always listed with "listfile", every later one with "xmlfile".
    Next firstfolder();
    const TFolderitem &currentfolder() const { return *folderlist.at(folder); }
    // Whether the current folder is listed in XML (every folder but the first).
    bool listingxml() const { return folder > 0; }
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
    // The current folder's listing was faulty (the log line says how).
    void listingfault();

    // Downloads: the file being asked for, and how its bytes are checked.
    const TFileItem &currentdownload() const { return downloadfilelist.front(); }
    // What keeps the mirrored copy a download replaces; none when copies are not kept.
    VersionKeeper *versions();
    DownloadReceiver::Check downloadcheck(const std::optional<QByteArray> &given) const;
    // The device announced no bytes and an empty local copy stands: it is present.
    bool emptycopystands() const;
    Next present();
    // The file's bytes ended so (stored, failed, or a mismatch to fetch once more).
    Next downloaded(const DownloadReceiver::Result &result);
    // The run ended while the file's bytes were arriving: it failed, for this reason.
    void interrupted(const QString &reason, qint64 bytes);

    // Uploads: the file being offered, its digest if read before.
    const TFileItem &currentupload() const { return uploadfilelist.front(); }
    std::optional<QByteArray> uploaddigest(const QString &path);
    enum class UploadEnd { Refused, Stored, Failed, Unconfirmed };
    Next uploaded(UploadEnd end, qint64 bytes, const QString &words);

private:
    Next nextfolder();
    QString folderlabel(int index) const;
    Next nextfile();
    void lookatlisted();
    void makeplan();
    bool refetches(const TFileItem &item) const;
    void reportgone();
    void skippresentfiles();
    // Makes the folder a download goes into and checks that it takes files:
    // 0, or the error number and why in words.
    int readyfolder(const QString &directory, QString &why);
    void ensureuploadfolder();
    Next startuploadphase();
    void builduploadlist();
    Next decideuploads(const QList<DigestWorker::Result> &computed);
    void pruneversions();
    void record(FileRecord &&record);
    FileRecord downloadrecord(const TFileItem &item) const;
    FileRecord uploadrecord(const TFileItem &item) const;

    RunView &view;
    std::function<void(Next)> ready;
    RunOptions options;
    RunStats books;

    int folder = -1; // index in folderlist of the folder being listed
    QByteArray heldlisting; // a listing that came whole and is not read yet
    int heldfolder = -1;    // the index of its folder; -1 when none is held
    int listingfolder = -1; // the index of the folder whose listing came last
    TFolderList folderlist;
    TFileList downloadfilelist;
    TFileList uploadfilelist;

    DigestPolicy digests;         // what a download's digest check means, over the run
    QSet<QString> uploadfolders;  // upload folders made in this run
    ListedFiles listedpaths;      // every local file the listings named
    std::optional<FolderLookup> lookup; // the target's folders, open while the listings are read
    std::size_t looked = 0;       // the queued files whose local copy was looked at
    // Globs to download again: matched against the path below the target, or
    // against the file name alone when the glob holds no "/".
    struct Refetch
    {
        QRegularExpression pattern;
        bool byname;
    };
    QList<Refetch> refetchpatterns;
    QDateTime runstart;
    DigestCache digestcache;
    DigestWorker digestworker;
    TargetTree &tree;
    VersionKeeper keeper;
    QSet<QString> readyfolders;       // local folders made and found writable in this run
    QHash<QString, QString> badfolders; // local folders that cannot take files, and why
    QString stoppedby;                // why the mirror cannot take files, when it cannot
    qint64 listingmemory = 0;         // what the files the listings named take in memory
};
