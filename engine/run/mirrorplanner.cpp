// SPDX-License-Identifier: GPL-3.0-or-later
#include "mirrorplanner.h"

#include "conversions.h"
#include "devicenames.h"
#include "listingparser.h"
#include "localfiles.h"
#include "localnames.h"
#include "printable.h"
#include "runview.h"


namespace {

QString unknownsizereason()
{
    return QStringLiteral("the listing gives no usable size, so it is fetched on every run");
}

} // namespace

MirrorPlanner::MirrorPlanner(RunView &runview, MirrorFiles &mirrorfiles, std::function<void(Next)> whenready)
    : view(runview), ready(std::move(whenready)), files(mirrorfiles)
{
}

bool MirrorPlanner::startrun(const RunOptions &runoptions, DigestEvidence known)
{
    files.canceldigests();
    options = runoptions;
    books = RunStats{};
    books.dryrun = options.dryrun;
    folder = -1;
    listingtries = 0;
    heldlisting.clear();
    heldfolder = -1;
    listingfolder = -1;
    files.lookdone();
    looked = 0;
    downloadfilelist.clear();
    uploadfilelist.clear();
    uploadfolders.clear();
    readyfolders.clear();
    badfolders.clear();
    listedpaths.clear();
    gonetokeep.reset();
    stoppedby.clear();
    listingmemory = 0;
    fetches.startrun(known);
    unverified.clear();
    runstart = QDateTime::currentDateTime();
    refetchpatterns.clear();
    for (const QString &glob : options.refetch) {
        refetchpatterns.append(Refetch{QRegularExpression(QRegularExpression::wildcardToRegularExpression(glob)),
                                       !glob.contains(QLatin1Char('/'))});
    }
    try {
        folderlist = buildfolderlist(options.explore, options.maxexplore, options.targetfolder);
    } catch (const FolderListError &error) {
        folderlist.clear();
        view.logLine(LogLine::error(error.message));
        return false;
    }
    return true;
}

void MirrorPlanner::endrun(qint64 elapsedms, bool prune)
{
    files.canceldigests();
    settleunverified();
    if (prune)
        pruneversions();
    books.elapsedms = elapsedms;
    heldlisting.clear();
    heldfolder = -1;
    files.lookdone();
    looked = 0;
    downloadfilelist.clear();
    uploadfilelist.clear();
    folderlist.clear();
    uploadfolders.clear();
    readyfolders.clear();
    badfolders.clear();
    listedpaths.clear();
}

void MirrorPlanner::record(FileRecord &&filerecord)
{
    // Both front ends name a file by its place below the target, where the user finds it.
    const QString root = normalizepath(options.targetfolder);
    if (filerecord.localpath.startsWith(root))
        filerecord.mirrorpath = filerecord.localpath.mid(root.size());
    view.fileDone(filerecord);
}

Next MirrorPlanner::firstfolder()
{
    folder = 0;
    return Next::post(Step::Code::ListFile, 0);
}

Next MirrorPlanner::listed(QByteArray listing)
{
    if (std::optional<Next> stop = readheldlisting())
        return *stop;
    ++books.folderslisted;
    listingtries = 0;
    if (listing.isEmpty())
        return nextfolder();

    const bool xml = listing.startsWith('<');
    if (xml && options.debug && !options.dryrun) {
        // The raw listing, for looking at what the device sent.
        if (const QString why = files.keeplisting(listing); !why.isEmpty())
            view.logLine(LogLine::error(why));
    }

    heldlisting = std::move(listing);
    heldfolder = folder;
    listingfolder = folder;
    // The next folder is asked for first; the plan needs every listing read.
    if (folder + 1 < int(folderlist.size()))
        return nextfolder();
    if (std::optional<Next> stop = readheldlisting())
        return *stop;
    return nextfolder();
}

std::optional<Next> MirrorPlanner::readheldlisting()
{
    if (heldfolder < 0)
        return std::nullopt;
    const QByteArray listing = std::exchange(heldlisting, {});
    const QString label = folderlabel(std::exchange(heldfolder, -1));
    const ListingContext context{folderlist, options.debug, [this](const QString &line) { view.logLine(LogLine::plain(line)); },
                                 [this](const TFileItem &item, const QString &shown, const QString &reason) {
                                     FileRecord refused = downloadrecord(item);
                                     refused.name = shown;
                                     refused.outcome = FileRecord::Outcome::Refused;
                                     refused.reason = reason;
                                     record(std::move(refused));
                                 },
                                 qMax<qint64>(0, options.listingmemorylimit() - listingmemory)};
    const ListingResult result = ::parselisting(listing, context, downloadfilelist);

    books.fileslisted += result.queued + result.refused;
    books.refused += result.refused;
    listingmemory += result.memory;
    if (result.overlimit) {
        // A device that lists this much is broken or hostile: the run does not hold it.
        const qint64 limit = options.listingmemorylimit();
        const QString amount = limit % (1 << 20) == 0 ? QStringLiteral("%1 MiB").arg(limit >> 20)
                                                      : QStringLiteral("%1 bytes").arg(limit);
        return Next::stop(QStringLiteral("The files listed in this run would take more than %1 of memory (%2 times "
                                         "maxlisting) with the listing of %3; the run stops.")
                              .arg(amount, QString::number(RunOptions::listingmemoryfactor), label),
                          RunOutcome::OverLimit);
    }
    if (!result.error.isEmpty()) {
        ++books.listingfaults;
        view.logLine(LogLine::error(QStringLiteral("Malformed listing of %1: %2; %3 files before the fault are queued.")
                             .arg(label, result.error, QString::number(result.queued))));
    }
    lookatlisted();
    return std::nullopt;
}

QString MirrorPlanner::listinglabel() const
{
    return folderlabel(listingfolder >= 0 ? listingfolder : folder);
}

Next MirrorPlanner::listingdoubtful(const QString &reason)
{
    if (++listingtries >= FetchPolicy::maxdoubtfulfetches) {
        return listingfailed(QStringLiteral("%1 each of %2 times it was asked for, so whose bytes it holds cannot be "
                                            "told")
                                 .arg(reason, QString::number(listingtries)));
    }
    view.logLine(LogLine::error(QStringLiteral("Listing %1 once more: %2.").arg(folderlabel(), reason)));
    int quiet = 1;
    for (int i = 1; i < listingtries; ++i)
        quiet *= 4;
    return Next::postquiet(listingxml() ? Step::Code::XmlFile : Step::Code::ListFile, folder, quiet);
}

Next MirrorPlanner::listingfailed(const QString &reason)
{
    if (std::optional<Next> stop = readheldlisting())
        return *stop;
    ++books.folderslisted;
    ++books.listingfaults;
    listingtries = 0;
    view.logLine(LogLine::error(QStringLiteral("The listing of %1 failed: %2. Its mirrored files are neither counted as gone "
                                    "nor as present.")
                         .arg(folderlabel(), reason)));
    return nextfolder();
}

Next MirrorPlanner::nextfolder()
{
    ++folder;
    if (folder < int(folderlist.size()))
        return Next::post(Step::Code::XmlFile, folder);
    view.logLine(LogLine::plain(QStringLiteral("Device might have %1 downloadable items.").arg(downloadfilelist.size())));
    makeplan();
    return nextfile();
}

void MirrorPlanner::lookatlisted()
{
    // Every local file is looked at once: a file named again by an enclosing
    // folder's listing is the same file, dealt with at its first place in the
    // queue. The files queued so far are looked at as each listing is read.
    for (; looked < downloadfilelist.size(); ++looked) {
        TFileItem &item = downloadfilelist[looked];
        item.listedagain = !listedpaths.insert(item.localfolder, item.filename);
        if (item.listedagain)
            continue;
        // A listed length of 0 is always requested: the device's reply decides.
        // So is a file listed without a usable size: nothing can show that the
        // local copy is the same.
        const LocalFile local = files.look(item.localfolder, item.filename);
        item.localabsent = !local.exists;
        item.needsdownload = item.filesize <= 0 || local.size != item.filesize || refetches(item);
    }
}

void MirrorPlanner::makeplan()
{
    lookatlisted();
    files.lookdone();
    for (const TFileItem &item : downloadfilelist) {
        if (item.listedagain || !item.needsdownload)
            continue;
        ++books.tofetch;
        books.tofetchbytes = saturatingadd(books.tofetchbytes, qMax<qint64>(item.filesize, 0));
        // An empty file listed as empty is asked for on every run, and found the same.
        const bool emptyhere = item.filesize == 0 && !item.localabsent && files.filesize(item.localdownloadfilename()) == 0;
        if (emptyhere)
            ++books.tocheck;
        if (options.dryrun) {
            FileRecord planned = downloadrecord(item);
            planned.outcome = emptyhere ? FileRecord::Outcome::ToCheck : FileRecord::Outcome::WouldDownload;
            if (item.filesize == 0 && !emptyhere)
                planned.reason = QStringLiteral("listed as empty");
            record(std::move(planned));
        }
    }
    books.planned = true;
    // What the mirror holds that no listing named is known only when every folder was listed.
    if (books.listingfaults == 0)
        reportgone();
}

bool MirrorPlanner::refetches(const TFileItem &item) const
{
    if (refetchpatterns.isEmpty())
        return false;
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
    roots.sort();
    QStringList outermost;
    for (const QString &root : roots) {
        if (outermost.isEmpty() || !root.startsWith(outermost.last()))
            outermost << root;
    }
    QStringList gone;
    for (const QString &root : outermost) {
        files.walkfiles(root, [this, &gone](const QString &where, const QString &name) {
            if (!listedpaths.contains(where, name))
                gone << where + name;
        });
    }
    gone.sort();
    // A file an earlier run named as gone is counted, not named again.
    const QString root = normalizepath(options.targetfolder);
    const QList<QByteArray> known = files.gonenamed();
    const QSet<QByteArray> namedbefore(known.cbegin(), known.cend());
    QList<QByteArray> nowgone;
    for (const QString &path : gone) {
        nowgone << encodename(QStringView(path).mid(root.size()));
        FileRecord goneone;
        goneone.namedbefore = namedbefore.contains(nowgone.last());
        goneone.outcome = FileRecord::Outcome::Gone;
        goneone.folderid = -1; // no listing names it, so no folder does
        goneone.localpath = path;
        goneone.name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        goneone.listedsize = -1;
        record(std::move(goneone));
    }
    books.gone = int(gone.size());
    if (nowgone != known)
        gonetokeep = nowgone;
}

QString MirrorPlanner::remembergone()
{
    if (!gonetokeep)
        return {};
    const QList<QByteArray> paths = *gonetokeep;
    gonetokeep.reset();
    return files.remembergone(paths);
}

VersionKeeper *MirrorPlanner::versions()
{
    if (!options.keepversions || options.dryrun)
        return nullptr;
    return &files.versions();
}

bool MirrorPlanner::emptycopystands()
{
    const TFileItem &head = currentdownload();
    return head.filesize <= 0 && files.filesize(head.localdownloadfilename()) == 0;
}

Next MirrorPlanner::present()
{
    ++books.requested;
    ++books.present;
    if (view.wantsQuietRecords()) {
        FileRecord presentone = downloadrecord(currentdownload());
        presentone.outcome = FileRecord::Outcome::Present;
        record(std::move(presentone));
    }
    downloadfilelist.pop_front();
    return nextfile();
}

FetchPolicy::Verdict MirrorPlanner::judgedownload(const DownloadReceiver::Received &received, bool cleanedges)
{
    const TFileItem &head = currentdownload();
    FetchPolicy::Fetch fetch;
    fetch.field = received.given;
    fetch.received = received.digest;
    fetch.cleanedges = cleanedges;
    fetch.lengthdiffers = head.filesize >= 0 && received.announced != head.filesize;
    fetch.failure = received.failure;
    fetch.shortoflisted = received.shortoflisted;
    return fetches.judge(fetch);
}

VersionKeeper *MirrorPlanner::versionsfor(const FetchPolicy::Verdict &verdict)
{
    // The copy a file checked again replaces is its own unverified one: not worth keeping.
    if (currentdownload().recheck || verdict.kind == FetchPolicy::Verdict::Fail)
        return nullptr;
    return versions();
}

bool MirrorPlanner::holdsearlier(const FetchPolicy::Verdict &verdict) const
{
    return verdict.kind == FetchPolicy::Verdict::StoreUnverified && !currentdownload().recheck;
}

MirrorPlanner::Unverified *MirrorPlanner::unverifiedfor(const TFileItem &item)
{
    const QString path = item.localdownloadfilename();
    for (Unverified &entry : unverified) {
        if (entry.item.localdownloadfilename() == path)
            return &entry;
    }
    return nullptr;
}

Next MirrorPlanner::downloaded(const FetchPolicy::Verdict &verdict, const DownloadReceiver::Received &received,
                               const DownloadReceiver::Stored &stored, HeldCopy held)
{
    const TFileItem &head = currentdownload();
    if (verdict.kind == FetchPolicy::Verdict::Refetch) {
        // Bytes that may not be the device's replace nothing; the file is asked for once more.
        view.logLine(LogLine::error(QStringLiteral("Fetching %1 once more: %2.").arg(printable(head.filename), verdict.reason)));
        return Next::post(Step::Code::Download);
    }
    if (fetches.takenotdigestnews()) {
        view.logLine(LogLine::error(QStringLiteral("The text after the length in the device's download replies is not the MD5 "
                                        "of the files' bytes: it changed between two fetches of %1 that brought the "
                                        "same bytes. Files from this device are mirrored without that check from now "
                                        "on.")
                             .arg(printable(head.filename))));
    }
    Unverified *earlier = head.recheck ? unverifiedfor(head) : nullptr;
    FileRecord fetched = earlier ? earlier->record : downloadrecord(head);
    fetched.bytes = received.bytes;
    fetched.unverified = false;
    if (!head.recheck)
        ++books.requested;
    const bool failed = verdict.kind == FetchPolicy::Verdict::Fail || !stored.ok;
    bool deferred = false;
    if (failed) {
        fetched.outcome = FileRecord::Outcome::Failed;
        fetched.reason = verdict.kind == FetchPolicy::Verdict::Fail ? verdict.reason : stored.reason;
        if (earlier) {
            // The copy stored unverified earlier in the run is not the device's either.
            const HeldCopy::Kind kind = earlier->held.kind;
            if (const QString undone = files.undo(earlier->held); !undone.isEmpty())
                fetched.reason += QStringLiteral("; the copy stored unverified earlier in this run stays: ") + undone;
            else if (kind == HeldCopy::Kind::Held)
                fetched.reason += QStringLiteral("; its earlier copy is back");
            else if (kind == HeldCopy::Kind::Nothing)
                fetched.reason += QStringLiteral("; the copy stored unverified earlier in this run is removed");
        }
        ++books.failed;
    } else {
        fetched.outcome = FileRecord::Outcome::Downloaded;
        if (!stored.keptas.isEmpty()) {
            fetched.versionpath = stored.keptas;
            ++books.versionskept;
        }
        if (verdict.kind == FetchPolicy::Verdict::StoreVerified) {
            fetched.verified = true;
            ++books.verified;
        }
        if (verdict.kind == FetchPolicy::Verdict::StoreUnverified && !earlier) {
            // Its record waits: the device may still show that it gives true digests.
            fetched.unverified = true;
            view.logLine(LogLine::error(QStringLiteral("%1 came twice with the same bytes and the same mismatch (%2, not the "
                                            "device's %3); this device has not yet given a file's true digest, so "
                                            "it is stored unverified.")
                                 .arg(printable(head.filename), QString::fromLatin1(received.digest),
                                      QString::fromLatin1(received.given.value_or(QByteArray())))));
            unverified.append(Unverified{head, fetched, std::move(held), false});
            deferred = true;
        } else {
            if (earlier)
                files.release(earlier->held);
            fetched.unverified = verdict.kind == FetchPolicy::Verdict::StoreUnverified;
            ++books.downloaded;
            books.downloadedbytes += received.bytes;
            if (fetched.unverified)
                ++books.unverified;
        }
        if (stored.unchanged)
            view.logLine(LogLine::detail(QStringLiteral("%1 came with the same bytes as its mirrored copy, which stays as it is; "
                                             "no earlier copy is kept.")
                                  .arg(printable(head.filename))));
    }
    if (earlier)
        unverified.removeIf([&](const Unverified &entry) { return &entry == earlier; });
    if (!deferred)
        record(std::move(fetched));
    fetches.filedone();
    if (fetches.takeprovennews())
        recheckunverified();
    if (received.fatal || stored.fatal)
        return Next::stop(cannottakefiles(options.targetfolder, received.fatal ? received.errorNumber : stored.errorNumber));
    if (failed) {
        // The folder is looked at anew for the next file: it may have moved, or its file system filled.
        const QString directory = directorypart(head.localdownloadfilename());
        readyfolders.remove(directory);
        files.notefailed(directory, received.filesystem.isEmpty() ? stored.filesystem : received.filesystem,
                         fetched.reason);
    }
    downloadfilelist.pop_front();
    return nextfile();
}

void MirrorPlanner::recheckunverified()
{
    // The device has now given a true digest: what it gave for the files
    // stored unverified is worth checking after all.
    for (Unverified &entry : unverified) {
        if (entry.rechecking)
            continue;
        entry.rechecking = true;
        TFileItem again = entry.item;
        again.recheck = true;
        again.needsdownload = true;
        again.localabsent = false;
        again.listedagain = false;
        downloadfilelist.push_back(std::move(again));
        ++books.tofetch;
        books.tofetchbytes = saturatingadd(books.tofetchbytes, qMax<qint64>(entry.item.filesize, 0));
        view.logLine(LogLine::plain(QStringLiteral("%1 was stored unverified; the device has since given true digests, so it is "
                                      "fetched again to be checked.")
                           .arg(printable(entry.item.filename))));
    }
}

void MirrorPlanner::settleunverified()
{
    // Whatever the run did not get to check stays as it was stored, and is named so.
    for (Unverified &entry : unverified) {
        files.release(entry.held);
        ++books.downloaded;
        books.downloadedbytes += entry.record.bytes;
        ++books.unverified;
        record(std::move(entry.record));
    }
    unverified.clear();
}

void MirrorPlanner::interrupted(const QString &reason, qint64 bytes)
{
    FileRecord cut = downloadrecord(currentdownload());
    cut.outcome = FileRecord::Outcome::Failed;
    cut.bytes = bytes;
    cut.reason = reason;
    ++books.requested;
    ++books.failed;
    record(std::move(cut));
    downloadfilelist.pop_front();
}

std::optional<QByteArray> MirrorPlanner::uploaddigest(const QString &path)
{
    return files.knowndigest(path);
}

void MirrorPlanner::pruneversions()
{
    if (options.dryrun || options.keepversionruns <= 0 || folderlist.empty())
        return;
    const VersionKeeper::Pruned pruned = files.prune(options.keepversionruns);
    for (const QString &note : pruned.notes)
        view.logLine(LogLine::error(note));
    for (const QString &kept : pruned.kept)
        view.logLine(LogLine::plain(kept));
    if (pruned.removed > 0)
        view.logLine(LogLine::plain(QStringLiteral("Removed %1 old version folders; the newest %2 are kept.")
                           .arg(QString::number(pruned.removed), QString::number(options.keepversionruns))));
}

Next MirrorPlanner::nextfile()
{
    skippresentfiles();
    if (!stoppedby.isEmpty())
        return Next::stop(stoppedby);
    // A dry run has reported what it would fetch: it goes on to count the rest.
    while (options.dryrun && !downloadfilelist.empty()) {
        downloadfilelist.pop_front();
        skippresentfiles();
    }
    if (!downloadfilelist.empty())
        return Next::post(Step::Code::Download);
    return startuploadphase();
}

void MirrorPlanner::skippresentfiles()
{
    while (!downloadfilelist.empty()) {
        const TFileItem &head = downloadfilelist.front();
        if (head.listedagain) {
            ++books.listedagain;
            if (view.wantsQuietRecords()) {
                FileRecord again = downloadrecord(head);
                again.outcome = FileRecord::Outcome::ListedAgain;
                record(std::move(again));
            }
            downloadfilelist.pop_front();
            continue;
        }
        ensureuploadfolder();
        if (head.needsdownload) {
            const QString directory = directorypart(head.localdownloadfilename());
            if (options.dryrun || readyfolders.contains(directory))
                return;
            QString why = badfolders.value(directory);
            if (why.isEmpty()) {
                why = readyfolder(directory);
                if (why.isEmpty())
                    return;
            }
            // The file has nowhere to go: it is not asked for, and the other folders go on.
            FileRecord failed = downloadrecord(head);
            failed.outcome = FileRecord::Outcome::Failed;
            failed.reason = why;
            ++books.failed;
            record(std::move(failed));
            downloadfilelist.pop_front();
            if (!stoppedby.isEmpty())
                return;
            continue;
        }
        ++books.present;
        if (view.wantsQuietRecords()) {
            FileRecord presentone = downloadrecord(head);
            presentone.outcome = FileRecord::Outcome::Present;
            record(std::move(presentone));
        }
        downloadfilelist.pop_front();
    }
}

QString MirrorPlanner::readyfolder(const QString &directory)
{
    const MirrorFiles::Readiness readiness = files.readyfolder(directory);
    switch (readiness.kind) {
    case MirrorFiles::Readiness::Ready:
        readyfolders.insert(directory);
        if (options.debug)
            view.logLine(LogLine::plain(QStringLiteral("Path create: ") + printable(directory)));
        return {};
    case MirrorFiles::Readiness::Fails:
        badfolders.insert(directory, readiness.why);
        break;
    case MirrorFiles::Readiness::Stops:
        stoppedby = cannottakefiles(options.targetfolder, readiness.error);
        break;
    }
    return readiness.why;
}

void MirrorPlanner::ensureuploadfolder()
{
    const TFolderitem *item = findfolderitem(folderlist, downloadfilelist.front().folderid);
    if (item && item->uploadable && !options.dryrun && !uploadfolders.contains(item->uploadpath)) {
        files.makefolder(item->uploadpath);
        uploadfolders.insert(item->uploadpath);
    }
}

Next MirrorPlanner::startuploadphase()
{
    if (options.upload)
        builduploadlist();
    if (uploadfilelist.empty())
        return Next::post(Step::Code::Finish);

    // Every candidate's digest goes into its request; a mirrored copy's tells
    // whether the device has the file already. What the cache does not know
    // is read off the event thread.
    files.loaddigests();
    QStringList unknown;
    for (const TFileItem &item : uploadfilelist) {
        for (const QString &path : {item.localuploadfilename, item.localdownloadfilename()}) {
            if (files.digestunknown(path))
                unknown << path;
        }
    }
    if (unknown.isEmpty())
        return decideuploads();
    files.readdigests(unknown, [this] { ready(decideuploads()); });
    return Next::later();
}

void MirrorPlanner::builduploadlist()
{
    uploadfilelist.clear();
    for (const auto &folderitem : folderlist) {
        // Only the music folder takes uploads.
        if (!folderitem->uploadable || folderitem->id != 6)
            continue;
        const QString pattern = QLatin1Char('|') + folderitem->uploadpattern + QLatin1Char('|');
        for (const LocalFileEntry &entry : files.listfiles(folderitem->uploadpath)) {
            const QString &name = entry.name;
            const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
            const QString extension = dot < 0 ? QString() : name.mid(dot);
            if (!pattern.contains(QLatin1Char('|') + extension + QLatin1Char('|'), Qt::CaseSensitive))
                continue;
            TFileItem item;
            item.folderid = folderitem->id;
            item.filename = name;
            item.filesize = entry.size;
            item.localuploadfilename = folderitem->uploadpath + name;
            item.localfolder = folderitem->downloadpath;
            // Its name goes into the request: one that would split it is not offered.
            if (const QString reason = refusedfilename(name); !reason.isEmpty()) {
                FileRecord refused = uploadrecord(item);
                refused.outcome = FileRecord::Outcome::Refused;
                refused.reason = reason;
                ++books.uploadsrefused;
                record(std::move(refused));
                continue;
            }
            uploadfilelist.push_back(std::move(item));
        }
    }
}

Next MirrorPlanner::decideuploads()
{
    const auto digestof = [this](const QString &path) { return files.knowndigest(path); };

    // A file whose mirrored copy has the same digest is on the device already.
    for (auto it = uploadfilelist.end(); it != uploadfilelist.begin();) {
        --it;
        const TFileItem &item = *it;
        const std::optional<QByteArray> local = digestof(item.localuploadfilename);
        if (!local) {
            FileRecord failed = uploadrecord(item);
            failed.outcome = FileRecord::Outcome::Failed;
            failed.reason = QStringLiteral("cannot read it");
            ++books.uploadsfailed;
            record(std::move(failed));
            it = uploadfilelist.erase(it);
            continue;
        }
        if (digestof(item.localdownloadfilename()) == local)
            it = uploadfilelist.erase(it);
    }
    if (const QString why = options.dryrun ? QString() : files.savedigests(); !why.isEmpty())
        view.logLine(LogLine::error(QStringLiteral("The digest cache could not be written (%1); the next run reads the files again.")
                             .arg(why)));

    books.uploadsoffered = int(uploadfilelist.size());
    if (uploadfilelist.empty())
        return Next::post(Step::Code::Finish);
    if (options.dryrun) {
        for (const TFileItem &item : uploadfilelist) {
            FileRecord planned = uploadrecord(item);
            planned.outcome = FileRecord::Outcome::WouldUpload;
            record(std::move(planned));
        }
        uploadfilelist.clear();
        return Next::post(Step::Code::Finish);
    }
    return Next::post(Step::Code::Upload);
}

Next MirrorPlanner::uploaded(UploadEnd end, qint64 bytes, const QString &words)
{
    FileRecord sent = uploadrecord(currentupload());
    switch (end) {
    case UploadEnd::Refused:
        sent.outcome = FileRecord::Outcome::Refused;
        sent.devicewords = words;
        sent.reason = QStringLiteral("the device refused it: ") + words;
        ++books.uploadsrefused;
        break;
    case UploadEnd::Stored:
        sent.outcome = FileRecord::Outcome::Uploaded;
        sent.bytes = bytes;
        ++books.uploaded;
        books.uploadedbytes += bytes;
        break;
    case UploadEnd::Failed:
        sent.outcome = FileRecord::Outcome::Failed;
        sent.devicewords = words;
        sent.reason = QStringLiteral("the device did not store it: ") + words;
        ++books.uploadsfailed;
        break;
    case UploadEnd::Unconfirmed:
        sent.outcome = FileRecord::Outcome::Unconfirmed;
        sent.bytes = bytes;
        sent.devicewords = words;
        sent.reason = words.isEmpty() ? QStringLiteral("sent, not confirmed: the device said nothing of it")
                                      : QStringLiteral("sent, not confirmed: the device answered ") + words;
        ++books.unconfirmed;
        books.unconfirmedbytes += bytes;
        break;
    }
    record(std::move(sent));
    uploadfilelist.pop_front();
    return Next::post(uploadfilelist.empty() ? Step::Code::Finish : Step::Code::Upload);
}

void MirrorPlanner::uploadinterrupted(const QString &reason, qint64 bytes)
{
    if (uploadfilelist.empty())
        return;
    FileRecord cut = uploadrecord(currentupload());
    cut.outcome = FileRecord::Outcome::Failed;
    cut.bytes = bytes;
    cut.reason = QStringLiteral("the run ended while it was under way: ") + reason;
    ++books.uploadsfailed;
    record(std::move(cut));
    uploadfilelist.pop_front();
}

FileRecord MirrorPlanner::downloadrecord(const TFileItem &item) const
{
    FileRecord made;
    made.direction = FileRecord::Direction::Download;
    made.folderid = item.folderid;
    made.name = item.filename;
    // An XML listing's files of the folder itself come with the remote path "/".
    const QString remote = item.remotepath.startsWith(QLatin1Char('/')) ? item.remotepath.mid(1) : item.remotepath;
    made.devicepath = devicefoldername(item.folderid) + remote + item.filename;
    made.localpath = item.localdownloadfilename();
    made.listedsize = item.filesize;
    if (item.filesize < 0)
        made.reason = unknownsizereason();
    return made;
}

FileRecord MirrorPlanner::uploadrecord(const TFileItem &item) const
{
    FileRecord made;
    made.direction = FileRecord::Direction::Upload;
    made.folderid = item.folderid;
    made.name = item.filename;
    made.devicepath = devicefoldername(item.folderid) + item.filename;
    made.localpath = item.localuploadfilename;
    made.listedsize = item.filesize;
    return made;
}

QString MirrorPlanner::folderlabel() const
{
    return folderlabel(folder);
}

QString MirrorPlanner::folderlabel(int index) const
{
    if (index < 0 || index >= int(folderlist.size()))
        return QStringLiteral("folder index %1").arg(index);
    return QStringLiteral("folder %1 (%2)").arg(QString::number(folderlist[index]->id), printable(folderlist[index]->downloadpath));
}

QString MirrorPlanner::folderstatus() const
{
    // Below the target as the folder list made it, whatever separators were typed.
    return currentfolder().downloadpath.mid(normalizepath(options.targetfolder).size() - 1).left(400);
}
