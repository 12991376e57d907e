#pragma once

#include "connectionstate.h"
#include "digestcache.h"
#include "digestworker.h"
#include "filerecord.h"
#include "folders.h"
#include "listedfiles.h"
#include "runoptions.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <functional>

class RunView;
struct RunStats;

// What the run does next once an exchange has finished: list the next folder,
// download the next file that is missing or differs in length, offer uploads,
// or end. It holds the run's folder list and both queues, compares the listed
// files with the local mirror, and answers with the step to post; it never
// touches a connection.
class MirrorPlanner
{
public:
    // stepready is called with the step that follows work done off the event
    // thread (the digests of upload candidates).
    MirrorPlanner(RunView &view, RunStats &stats, std::function<void(Step)> stepready);

    // Builds the folder list for a run; false (and the view's error message)
    // when the options do not give one.
    bool startrun(const RunOptions &options);
    // Releases the lists.
    void endrun();

    // The first folder is always listed with "listfile".
    Step firstfolder();
    // After a listing was parsed or announced empty.
    Step nextfolder();
    // After the head of the download queue was dealt with and removed.
    Step nextfile();
    // After the head of the upload queue was dealt with and removed.
    Step nextupload();

    // Queues the files of a complete listing of the current folder.
    void parselisting(QByteArrayView listing);

    // A record of the head of the download or upload queue, outcome still to fill in.
    FileRecord downloadrecord() const;
    FileRecord uploadrecord() const;
    static FileRecord downloadrecord(const TFileItem &item);
    static FileRecord uploadrecord(const TFileItem &item);
    // Why a file listed without a usable size is fetched again.
    static QString unknownsizereason();

    int folder = -1; // index in folderlist of the folder being listed
    TFolderList folderlist;
    TFileList downloadfilelist;
    TFileList uploadfilelist;

    // Where the mirrored copy of item goes when a download replaces it; empty
    // when copies are not kept.
    QString versionpath(const TFileItem &item);
    // The upload file's digest, if the run read it and the file has not changed since.
    std::optional<QByteArray> uploaddigest(const QString &path);
    // Removes the oldest run folders of versions/ beyond the number to keep.
    void pruneversions();

    // "folder ID (PATH)" for messages about a folder of the list.
    QString folderlabel(int index) const;
    // The folder's local directory as the status line shows it: below the target.
    QString folderstatus(int index) const;

private:
    void makeplan();
    bool refetches(const TFileItem &item) const;
    void reportgone();
    void skippresentfiles();
    void ensureuploadfolder();
    Step startuploadphase();
    void builduploadlist();
    Step decideuploads(const QList<DigestWorker::Result> &computed);

    RunView &view;
    RunStats &stats;
    RunOptions options;
    QSet<QString> createdfolders; // local folders known to exist in this run
    ListedFiles listedpaths;      // every local file the listings named
    // Globs to download again: matched against the path below the target, or
    // against the file name alone when the glob holds no "/".
    struct Refetch
    {
        QRegularExpression pattern;
        bool byname;
    };
    QList<Refetch> refetchpatterns;
    QDateTime runstart;
    DigestCache digests;
    DigestWorker digestworker;
    std::function<void(Step)> stepready;
    QString versionroot;          // this run's folder under versions/, once chosen
    QString stoppedby;            // why the mirror cannot take files, when it cannot
    int stalefiles = 0;           // temporary files of interrupted runs removed
};
