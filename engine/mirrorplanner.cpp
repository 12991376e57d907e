/*
 * Decides what a mirror run does next and hands each decision to its caller as a Step.
 * firstfolder() and nextfolder() go through the folders while parselisting() fills the download
 * queue; after the last folder makeplan() compares the queue with the disk, and nextfile() then
 * gives out what must be fetched. When the queue is empty, the upload phase picks local files
 * whose digest differs from the mirrored copy's, and that step may arrive later through stepready.
 * A dry run takes the same path but reports files instead of requesting them. State lasts from
 * startrun() to endrun().
 */
#include "mirrorplanner.h"

#include "devicenames.h"
#include "listingparser.h"
#include "localfiles.h"
#include "printable.h"
#include "runstats.h"
#include "runview.h"
#include "stagedfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

MirrorPlanner::MirrorPlanner(RunView &view, RunStats &stats, std::function<void(Step)> stepready)
    : view(view), stats(stats), stepready(std::move(stepready))
{
}

bool MirrorPlanner::startrun(const RunOptions &runoptions)
{
    // Whatever an earlier run left in the queues and counters goes first, also when that run was
    // never ended.
    endrun();
    options = runoptions;
    folder = -1;
    runstart = QDateTime::currentDateTime();
    versionroot.clear();
    refetchpatterns.clear();
    for (const QString &glob : options.refetch) {
        refetchpatterns.append(Refetch{QRegularExpression(QRegularExpression::wildcardToRegularExpression(glob)),
                                       !glob.contains(QLatin1Char('/'))});
    }
    try {
        folderlist = buildfolderlist(options.explore, options.maxexplore, options.targetfolder);
    } catch (const FolderListError &error) {
        view.showError(error.message);
        return false;
    }
    return true;
}

void MirrorPlanner::endrun()
{
    // Cancelled before the lists are cleared, since its callback works on the upload list.
    digestworker.cancel();
    downloadfilelist.clear();
    folderlist.clear();
    uploadfilelist.clear();
    createdfolders.clear();
    listedpaths.clear();
    stoppedby.clear();
    stalefiles = 0;
}

Step MirrorPlanner::firstfolder()
{
    // The first folder is asked for with the list file step, and the ones after it with the XML
    // step in nextfolder().
    folder = 0;
    return Step{steplistfile, 0};
}

Step MirrorPlanner::nextfolder()
{
    ++folder;
    if (folder < int(folderlist.size()))
        return Step{stepxmlfile, folder};
    view.appendLog(QStringLiteral("Device might have %1 downloadable items.").arg(downloadfilelist.size()));
    // Has to come before nextfile(), which relies on the listedagain and needsdownload marks set
    // there.
    makeplan();
    return nextfile();
}

void MirrorPlanner::makeplan()
{
    // Every local file is looked at once, here: a file named again by an
    // enclosing folder's listing is the same file, dealt with at its first
    // place in the queue.
    listedpaths.reserve(qsizetype(downloadfilelist.size()));
    FolderLookup lookup;
    for (TFileItem &item : downloadfilelist) {
        // Each path is planned and counted at its first place only; the later entries stay in the
        // queue until skippresentfiles() drops them.
        item.listedagain = !listedpaths.insert(item.localfolder, item.filename);
        if (item.listedagain)
            continue;
        // A listed length of 0 is always requested: the device's reply decides.
        // So is a file listed without a usable size: nothing can show that the
        // local copy is the same.
        const LocalFile local = lookup.look(item.localfolder, item.filename);
        // DownloadReceiver::begin() passes this on when it opens the staged file.
        item.localabsent = !local.exists;
        // Only lengths are compared: a local copy of 1200 bytes passes for a listed file of 1200
        // bytes whatever it contains, unless a refetch pattern names it. A local copy of 900 bytes
        // is fetched again.
        item.needsdownload = item.filesize <= 0 || local.size != item.filesize || refetches(item);
        if (!item.needsdownload)
            continue;
        ++stats.tofetch;
        // An unknown size is -1 and counts as 0 here, so it does not lower the total.
        stats.tofetchbytes += qMax<qint64>(item.filesize, 0);
        if (item.filesize == 0)
            ++stats.tocheck;
        // Reported here because nextfile() drops these files from the queue without a word in a
        // dry run.
        if (options.dryrun) {
            const QString shown = printable(item.localdownloadfilename());
            FileRecord record = downloadrecord(item);
            record.outcome = item.filesize == 0 ? FileRecord::Outcome::ToCheck : FileRecord::Outcome::WouldDownload;
            QString logline;
            if (item.filesize == 0) {
                logline = QStringLiteral("To check: %1 (listed as empty)").arg(shown);
            } else if (item.filesize < 0) {
                record.reason = unknownsizereason();
                logline = QStringLiteral("Would download: %1 (%2)").arg(shown, record.reason);
            } else {
                logline = QStringLiteral("Would download: %1 (%2 bytes)").arg(shown, QString::number(item.filesize));
            }
            view.fileDone(record, logline);
        }
    }
    stats.planned = true;
    // What the mirror holds that no listing named is known only when every folder was listed.
    if (stats.listingfaults == 0)
        reportgone();
}

bool MirrorPlanner::refetches(const TFileItem &item) const
{
    if (refetchpatterns.isEmpty())
        return false;
    // The normalized target ends in a slash, so with the target "/m/" the file "/m/Notes/a.pdf"
    // gives "Notes/a.pdf", and the name below is "a.pdf".
    const QString relative = item.localdownloadfilename().mid(normalizepath(options.targetfolder).size());
    const QString name = relative.mid(relative.lastIndexOf(QLatin1Char('/')) + 1);
    for (const Refetch &refetch : refetchpatterns) {
        if (refetch.pattern.match(refetch.byname ? name : relative).hasMatch())
            return true;
    }
    return false;
}

void MirrorPlanner::reportgone()
{
    // The folders of the run nest (/eTablet/ holds /eTablet/var/): each local
    // tree is walked once, from its outermost folder.
    QStringList roots;
    for (const auto &item : folderlist)
        roots << item->downloadpath;
    // Sorting puts a folder directly before everything that starts with its path, so comparing
    // with the last outermost root is enough: "/m/a/" is kept, and "/m/a/b/" after it is dropped.
    roots.sort();
    QStringList outermost;
    for (const QString &root : roots) {
        if (outermost.isEmpty() || !root.startsWith(outermost.last()))
            outermost << root;
    }
    QStringList gone;
    for (const QString &root : outermost) {
        walkfiles(root, [this, &gone](const QString &folder, const QString &name) {
            // Temporary files of a download are no part of the mirror and are not reported as
            // gone.
            if (!listedpaths.contains(folder, name) && !isstagedfilename(name))
                gone << folder + name;
        });
    }
    // The walk runs folder by folder; sorting all the paths gives the report one order across the
    // roots.
    gone.sort();
    for (const QString &path : gone) {
        FileRecord record;
        record.outcome = FileRecord::Outcome::Gone;
        record.folderid = -1; // no listing names it, so no folder does
        record.localpath = path;
        record.listedsize = -1;
        view.fileDone(record, QStringLiteral("Not on the device any more: ") + printable(path));
    }
    stats.gone = int(gone.size());
}

// Where the replaced copy of an item is to be kept, or an empty string when no versions are kept.
// The path below the target is repeated below the run's version folder, so "/m/Notes/a.pdf" goes
// to Notes/a.pdf in there.
QString MirrorPlanner::versionpath(const TFileItem &item)
{
    if (!options.keepversions || options.dryrun)
        return {};
    const QString target = normalizepath(options.targetfolder);
    // Chosen once per run and then reused. If it were worked out again after the first copy was
    // stored, the folder would exist and the next file would land in another one.
    if (versionroot.isEmpty()) {
        // A run of its own in every folder, also for two runs within a second.
        const QString stamp = runstart.toString(QStringLiteral("yyyy-MM-dd_HHmmss"));
        versionroot = target + QStringLiteral("versions/") + stamp + QLatin1Char('/');
        // If the folder named by the plain stamp exists, the suffixes _2, _3 and so on are tried
        // until one is free.
        for (int n = 2; QFileInfo::exists(versionroot); ++n)
            versionroot = target + QStringLiteral("versions/%1_%2/").arg(stamp).arg(n);
    }
    return versionroot + item.localdownloadfilename().mid(target.size());
}

// Answers from the cache alone, under the identity the file has now. Nothing is hashed here, so a
// file that is gone or not in the cache gives nothing.
std::optional<QByteArray> MirrorPlanner::uploaddigest(const QString &path)
{
    const std::optional<FileIdentity> identity = fileidentity(path);
    return identity ? digests.lookup(path, *identity) : std::nullopt;
}

void MirrorPlanner::pruneversions()
{
    // A count of 0 or less means that no version folder is ever removed.
    if (options.dryrun || options.keepversionruns <= 0)
        return;
    const QString folder = normalizepath(options.targetfolder) + QStringLiteral("versions");
    // Only names of the form versionpath() makes are candidates; other folders in there are left
    // alone.
    static const QRegularExpression runfolder(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}_\\d{6}(_\\d+)?$"));
    QStringList runs = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name).filter(runfolder);
    int removed = 0;
    // The names start with a zero-padded time, so the first in name order is the oldest: with 5
    // runs and 3 to keep, the first two go. Each name leaves the list even if its folder cannot be
    // removed, so the loop ends.
    while (runs.size() > options.keepversionruns) {
        if (QDir(folder + QLatin1Char('/') + runs.takeFirst()).removeRecursively())
            ++removed;
    }
    if (removed > 0)
        view.appendLog(QStringLiteral("Removed %1 old version folders; the newest %2 are kept.")
                           .arg(QString::number(removed), QString::number(options.keepversionruns)));
}

// Gives the next file to fetch, which stays at the head of the queue, or the first step of the
// upload phase when none is left.
Step MirrorPlanner::nextfile()
{
    skippresentfiles();
    // Tested before the queue is: it may still hold files when the mirror can take no more.
    if (!stoppedby.isEmpty())
        return Step::stop(stoppedby);
    // A dry run has reported what it would fetch: it goes on to count the rest.
    while (options.dryrun && !downloadfilelist.empty()) {
        // In a dry run skippresentfiles() stops at a file to be fetched without touching the disk;
        // dropping it lets the count of present files go on behind it.
        downloadfilelist.pop_front();
        skippresentfiles();
    }
    if (!downloadfilelist.empty())
        return Step{stepdownload, 0};
    return startuploadphase();
}

Step MirrorPlanner::nextupload()
{
    return Step{uploadfilelist.empty() ? stepfinish : stepupload, 0};
}

// Clears the head of the queue of files that need no request. It returns with the queue empty,
// with stoppedby set, or with a file at the head that must be fetched and, except in a dry run,
// has its folder ready.
void MirrorPlanner::skippresentfiles()
{
    while (!downloadfilelist.empty()) {
        // A reference into the queue: it is dead after pop_front(), so records are made before the
        // file is dropped.
        const TFileItem &head = downloadfilelist.front();
        if (head.listedagain) {
            ++stats.listedagain;
            if (view.wantsQuietRecords()) {
                FileRecord record = downloadrecord();
                record.outcome = FileRecord::Outcome::ListedAgain;
                view.fileDone(record, {});
            }
            downloadfilelist.pop_front();
            continue;
        }
        // Done for files already present too, so that the upload folder appears even when nothing
        // has to be fetched.
        ensureuploadfolder();
        if (head.needsdownload) {
            const QString directory = directorypart(head.localdownloadfilename());
            if (options.dryrun || createdfolders.contains(directory))
                return;
            if (const int error = makedirectories(directory); error != 0) {
                // The file has nowhere to go: it is not asked for.
                FileRecord record = downloadrecord();
                record.outcome = FileRecord::Outcome::Failed;
                record.reason = QStringLiteral("cannot create its folder: ") + qt_error_string(error);
                ++stats.failed;
                view.fileDone(record, QStringLiteral("Download failed: cannot create the folder %1: %2")
                                          .arg(quoted(directory), qt_error_string(error)));
                downloadfilelist.pop_front();
                // Some errors mean that no file can be stored at all, and they stop the run. With
                // any other error only this file fails and the next one is tried.
                if (mirrorcannottakefiles(error)) {
                    stoppedby = cannottakefiles(options.targetfolder, error);
                    return;
                }
                continue;
            }
            // Remembered so that the later files of this folder return early above. The clean-up
            // below thus runs before the first download into the folder and not between downloads.
            createdfolders.insert(directory);
            if (options.debug)
                view.appendLog(QStringLiteral("Path create: ") + printable(directory));
            // A download cut short by a hard kill leaves its temporary file here.
            stalefiles += removestagedfiles(directory);
            return;
        }
        ++stats.present;
        if (view.wantsQuietRecords()) {
            FileRecord record = downloadrecord();
            record.outcome = FileRecord::Outcome::Present;
            view.fileDone(record, {});
        }
        downloadfilelist.pop_front();
    }
}

void MirrorPlanner::ensureuploadfolder()
{
    // Looks at the head of the download queue, which must not be empty. The folder may be missing
    // from the list, hence the null test.
    const TFolderitem *item = findfolderitem(folderlist, downloadfilelist.front().folderid);
    if (item && item->uploadable && !options.dryrun && !createdfolders.contains(item->uploadpath)) {
        forcedirectories(item->uploadpath);
        createdfolders.insert(item->uploadpath);
    }
}

Step MirrorPlanner::startuploadphase()
{
    if (stalefiles > 0) {
        view.appendLog(QStringLiteral("Removed %1 temporary files left by an interrupted run.").arg(stalefiles));
        stalefiles = 0;
    }
    if (options.upload)
        builduploadlist();
    // Also the way out when uploading is switched off, as endrun() left the list empty.
    if (uploadfilelist.empty())
        return Step{stepfinish, 0};

    // Every candidate's digest goes into its request; a mirrored copy's tells
    // whether the device has the file already. What the cache does not know
    // is read off the event thread.
    digests.load(DigestCache::pathfor(options.targetfolder));
    QStringList unknown;
    for (const TFileItem &item : uploadfilelist) {
        // Both the candidate and its mirrored copy are needed for the comparison. A copy that does
        // not exist has no identity and is not sent to the worker.
        for (const QString &path : {item.localuploadfilename, item.localdownloadfilename()}) {
            const std::optional<FileIdentity> identity = fileidentity(path);
            if (identity && !digests.lookup(path, *identity))
                unknown << path;
        }
    }
    if (unknown.isEmpty())
        return decideuploads({});
    // The step is delivered through stepready when the digests are there; until then the caller
    // holds only Step::later().
    digestworker.start(unknown, [this](const QList<DigestWorker::Result> &computed) {
        stepready(decideuploads(computed));
    });
    return Step::later();
}

void MirrorPlanner::builduploadlist()
{
    uploadfilelist.clear();
    for (const auto &folderitem : folderlist) {
        // Only the music folder takes uploads.
        if (!folderitem->uploadable || folderitem->id != 6)
            continue;
        // The bars on both sides make the search match whole extensions: in "|.mp3|.ogg|" the
        // extension ".mp3" is found as "|.mp3|", but ".mp" is not. Case counts, so ".MP3" is not
        // found either.
        const QString pattern = QLatin1Char('|') + folderitem->uploadpattern + QLatin1Char('|');
        const QFileInfoList entries = QDir(folderitem->uploadpath)
                                          .entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
        for (const QFileInfo &entry : entries) {
            const QString name = entry.fileName();
            const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
            const QString extension = dot < 0 ? QString() : name.mid(dot);
            if (!pattern.contains(QLatin1Char('|') + extension + QLatin1Char('|'), Qt::CaseSensitive))
                continue;
            // Its name goes into the request: one that would split it is not offered.
            if (const QString reason = refusedfilename(name); !reason.isEmpty()) {
                TFileItem refused;
                refused.folderid = folderitem->id;
                refused.filename = name;
                refused.filesize = entry.size();
                refused.localuploadfilename = folderitem->uploadpath + name;
                FileRecord record = uploadrecord(refused);
                record.outcome = FileRecord::Outcome::Refused;
                record.reason = reason;
                ++stats.uploadsrefused;
                view.fileDone(record, QStringLiteral("Refused: %1 in the upload folder: %2").arg(quoted(name), reason));
                continue;
            }
            TFileItem item;
            item.folderid = folderitem->id;
            item.filename = name;
            item.filesize = entry.size();
            item.localuploadfilename = folderitem->uploadpath + name;
            // With this, localdownloadfilename() names the mirrored copy that decideuploads()
            // compares the file with.
            item.localfolder = folderitem->downloadpath;
            uploadfilelist.push_back(std::move(item));
        }
    }
}

// Ends the upload decision: stores the new digests, drops what cannot be read or is already
// mirrored, and returns the first upload step or the finish. It is called directly when the cache
// knew every digest, otherwise from the worker's callback.
Step MirrorPlanner::decideuploads(const QList<DigestWorker::Result> &computed)
{
    for (const DigestWorker::Result &result : computed) {
        if (result.identity && !result.digest.isEmpty())
            digests.insert(result.path, *result.identity, result.digest);
    }
    // The identity is taken afresh, since a file may have changed or gone while the worker was
    // reading.
    const auto digestof = [this](const QString &path) -> std::optional<QByteArray> {
        const std::optional<FileIdentity> now = fileidentity(path);
        if (!now)
            return std::nullopt;
        return digests.lookup(path, *now);
    };

    // A file whose mirrored copy has the same digest is on the device already.
    for (auto it = uploadfilelist.end(); it != uploadfilelist.begin();) {
        --it;
        const TFileItem &item = *it;
        const std::optional<QByteArray> local = digestof(item.localuploadfilename);
        if (!local) {
            FileRecord record = uploadrecord(item);
            record.outcome = FileRecord::Outcome::Failed;
            record.reason = QStringLiteral("cannot read it");
            ++stats.uploadsfailed;
            view.fileDone(record, QStringLiteral("Upload failed: cannot read %1").arg(quoted(item.localuploadfilename)));
            it = uploadfilelist.erase(it);
            continue;
        }
        // Without a mirrored copy the left side is empty and never equals the digest, so the file
        // stays on offer.
        if (digestof(item.localdownloadfilename()) == local)
            it = uploadfilelist.erase(it);
    }
    if (!options.dryrun && !digests.save())
        view.appendError(QStringLiteral("The digest cache %1 could not be written; the next run reads the files again.")
                             .arg(quoted(DigestCache::pathfor(options.targetfolder))));

    stats.uploadsoffered = int(uploadfilelist.size());
    if (uploadfilelist.empty())
        return Step{stepfinish, 0};
    if (options.dryrun) {
        for (const TFileItem &item : uploadfilelist) {
            FileRecord record = uploadrecord(item);
            record.outcome = FileRecord::Outcome::WouldUpload;
            view.fileDone(record, QStringLiteral("Would upload: %1 (%2 bytes)")
                                      .arg(printable(item.localuploadfilename), QString::number(item.filesize)));
        }
        // Nothing is sent in a dry run, so no candidate may remain for nextupload() to hand out.
        uploadfilelist.clear();
        return Step{stepfinish, 0};
    }
    return Step{stepupload, 0};
}

void MirrorPlanner::parselisting(QByteArrayView listing)
{
    const bool xml = listing.startsWith('<');
    if (xml && options.debug && !options.dryrun) {
        // The raw listing, for looking at what the device sent; every XML
        // listing replaces the previous one.
        forcedirectories(options.targetfolder);
        QFile dump(options.targetfolder + QStringLiteral("/0.txt"));
        if (dump.open(QIODevice::WriteOnly | QIODevice::Truncate))
            dump.write(listing.data(), listing.size());
    }

    view.suspendLogRepaint();
    // Carries the refusal line from the error callback to the record callback, so that both reach
    // the view in one call. This relies on acceptitem() calling them in that order.
    QString refusal;
    const ListingContext context{folderlist, options.debug, !options.dryrun,
                                 [this](const QString &line) { view.appendLog(line); },
                                 [&refusal](const QString &line) { refusal = line; },
                                 [this, &refusal](const TFileItem &item, const QString &reason) {
                                     FileRecord record = downloadrecord(item);
                                     record.outcome = FileRecord::Outcome::Refused;
                                     record.reason = reason;
                                     view.fileDone(record, refusal);
                                 }};
    // The global function, not this method; it adds to the queue that earlier folders have filled.
    const ListingResult result = ::parselisting(listing, context, downloadfilelist);
    view.resumeLogRepaint();

    stats.fileslisted += result.queued + result.refused;
    stats.refused += result.refused;
    if (!result.error.isEmpty()) {
        // A single fault keeps makeplan() from calling reportgone(), since files the broken
        // listing did not get to would look as if they were gone.
        ++stats.listingfaults;
        view.appendError(QStringLiteral("Malformed listing of %1: %2; %3 files before the fault are queued.")
                             .arg(folderlabel(folder), result.error, QString::number(result.queued)));
    }
}

// Describes the head of the queue, which must not be empty.
FileRecord MirrorPlanner::downloadrecord() const
{
    return downloadrecord(downloadfilelist.front());
}

QString MirrorPlanner::unknownsizereason()
{
    return QStringLiteral("the listing gives no usable size, so it is fetched on every run");
}

FileRecord MirrorPlanner::downloadrecord(const TFileItem &item)
{
    FileRecord record;
    record.direction = FileRecord::Direction::Download;
    record.folderid = item.folderid;
    // An XML listing's files of the folder itself come with the remote path "/".
    const QString remote = item.remotepath.startsWith(QLatin1Char('/')) ? item.remotepath.mid(1) : item.remotepath;
    // A remote path of "/" adds nothing between the folder and the file name, while "Notes/" stays
    // as it is.
    record.devicepath = devicefoldername(item.folderid) + remote + item.filename;
    record.localpath = item.localdownloadfilename();
    record.listedsize = item.filesize;
    if (item.filesize < 0)
        record.reason = unknownsizereason();
    return record;
}

FileRecord MirrorPlanner::uploadrecord() const
{
    return uploadrecord(uploadfilelist.front());
}

FileRecord MirrorPlanner::uploadrecord(const TFileItem &item)
{
    FileRecord record;
    record.direction = FileRecord::Direction::Upload;
    record.folderid = item.folderid;
    record.devicepath = devicefoldername(item.folderid) + item.filename;
    record.localpath = item.localuploadfilename;
    record.listedsize = item.filesize;
    return record;
}

QString MirrorPlanner::folderlabel(int index) const
{
    // The current folder is -1 until firstfolder() is called, so an index outside the list gets a
    // plain label.
    if (index < 0 || index >= int(folderlist.size()))
        return QStringLiteral("folder index %1").arg(index);
    return QStringLiteral("folder %1 (%2)").arg(QString::number(folderlist[index]->id), printable(folderlist[index]->downloadpath));
}

// Unlike folderlabel(), this needs an index that is in the list. Starting one character before the
// end of the target keeps its slash: with the target "/m/", the folder "/m/Notes/" shows as
// "/Notes/". At most 400 characters are returned.
QString MirrorPlanner::folderstatus(int index) const
{
    // Below the target as the folder list made it, whatever separators were typed.
    return folderlist.at(index)->downloadpath.mid(normalizepath(options.targetfolder).size() - 1).left(400);
}
