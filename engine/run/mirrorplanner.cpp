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
    files.lookdone();
    run = Plan{};
    run.options = runoptions;
    run.books.dryrun = run.options.dryrun;
    run.fetches.startrun(known);
    for (const QString &glob : run.options.refetch) {
        run.refetchpatterns.append(Refetch{QRegularExpression(QRegularExpression::wildcardToRegularExpression(glob)),
                                           !glob.contains(QLatin1Char('/'))});
    }
    try {
        run.folderlist = buildfolderlist(run.options.explore, run.options.maxexplore, run.options.targetfolder);
    } catch (const FolderListError &error) {
        run.folderlist.clear();
        view.logLine(LogLine::error(error.message));
        return false;
    }
    return true;
}

void MirrorPlanner::endrun(qint64 elapsedms, bool prune)
{
    files.canceldigests();
    files.lookdone();
    settleunverified();
    if (prune)
        pruneversions();
    // What a run leaves when it is through: its books, its options and what it
    // learned of the device; its lists go.
    Plan ended;
    ended.options = std::move(run.options);
    ended.books = std::move(run.books);
    ended.books.elapsedms = elapsedms;
    ended.fetches = std::move(run.fetches);
    ended.gonetokeep = std::move(run.gonetokeep);
    run = std::move(ended);
}

void MirrorPlanner::record(FileRecord &&filerecord)
{
    // Both front ends name a file by its place below the target, where the user finds it.
    const QString root = normalizepath(run.options.targetfolder);
    if (filerecord.localpath.startsWith(root))
        filerecord.mirrorpath = filerecord.localpath.mid(root.size());
    view.fileDone(filerecord);
}

Next MirrorPlanner::firstfolder()
{
    run.folder = 0;
    return Next::post(Step::Code::ListFile, 0);
}

Next MirrorPlanner::listed(QByteArray listing)
{
    if (std::optional<Next> stop = readheldlisting())
        return *stop;
    ++run.books.folderslisted;
    run.listingtries = 0;
    if (listing.isEmpty())
        return nextfolder();

    const bool xml = listing.startsWith('<');
    if (xml && run.options.debug && !run.options.dryrun) {
        // The raw listing, for looking at what the device sent.
        if (const QString why = files.keeplisting(listing); !why.isEmpty())
            view.logLine(LogLine::error(why));
    }

    run.heldlisting = std::move(listing);
    run.heldfolder = run.folder;
    run.listingfolder = run.folder;
    // The next folder is asked for first; the plan needs every listing read.
    if (run.folder + 1 < int(run.folderlist.size()))
        return nextfolder();
    if (std::optional<Next> stop = readheldlisting())
        return *stop;
    return nextfolder();
}

std::optional<Next> MirrorPlanner::readheldlisting()
{
    if (run.heldfolder < 0)
        return std::nullopt;
    const QByteArray listing = std::exchange(run.heldlisting, {});
    const QString label = folderlabel(std::exchange(run.heldfolder, -1));
    const ListingContext context{run.folderlist, run.options.debug, [this](const QString &line) { view.logLine(LogLine::plain(line)); },
                                 [this](const TFileItem &item, const QString &shown, const QString &reason) {
                                     FileRecord refused = downloadrecord(item);
                                     refused.name = shown;
                                     refused.outcome = FileRecord::Outcome::Refused;
                                     refused.reason = reason;
                                     record(std::move(refused));
                                 },
                                 qMax<qint64>(0, run.options.listingmemorylimit() - run.listingmemory)};
    const ListingResult result = ::parselisting(listing, context, run.downloadfilelist);

    run.books.fileslisted += result.queued + result.refused;
    run.books.refused += result.refused;
    run.listingmemory += result.memory;
    if (result.overlimit) {
        // A device that lists this much is broken or hostile: the run does not hold it.
        const qint64 limit = run.options.listingmemorylimit();
        const QString amount = limit % (1 << 20) == 0 ? QStringLiteral("%1 MiB").arg(limit >> 20)
                                                      : QStringLiteral("%1 bytes").arg(limit);
        return Next::stop(QStringLiteral("The files listed in this run would take more than %1 of memory (%2 times "
                                         "maxlisting) with the listing of %3; the run stops.")
                              .arg(amount, QString::number(RunOptions::listingmemoryfactor), label),
                          RunOutcome::OverLimit);
    }
    if (!result.error.isEmpty()) {
        ++run.books.listingfaults;
        view.logLine(LogLine::error(QStringLiteral("Malformed listing of %1: %2; %3 files before the fault are queued.")
                             .arg(label, result.error, QString::number(result.queued))));
    }
    lookatlisted();
    return std::nullopt;
}

QString MirrorPlanner::listinglabel() const
{
    return folderlabel(run.listingfolder >= 0 ? run.listingfolder : run.folder);
}

Next MirrorPlanner::listingdoubtful(const QString &reason)
{
    if (++run.listingtries >= FetchPolicy::maxdoubtfulfetches) {
        return listingfailed(QStringLiteral("%1 each of %2 times it was asked for, so whose bytes it holds cannot be "
                                            "told")
                                 .arg(reason, QString::number(run.listingtries)));
    }
    view.logLine(LogLine::error(QStringLiteral("Listing %1 once more: %2.").arg(folderlabel(), reason)));
    int quiet = 1;
    for (int i = 1; i < run.listingtries; ++i)
        quiet *= 4;
    return Next::postquiet(listingxml() ? Step::Code::XmlFile : Step::Code::ListFile, run.folder, quiet);
}

Next MirrorPlanner::listingfailed(const QString &reason)
{
    if (std::optional<Next> stop = readheldlisting())
        return *stop;
    ++run.books.folderslisted;
    ++run.books.listingfaults;
    run.listingtries = 0;
    view.logLine(LogLine::error(QStringLiteral("The listing of %1 failed: %2. Its mirrored files are neither counted as gone "
                                    "nor as present.")
                         .arg(folderlabel(), reason)));
    return nextfolder();
}

Next MirrorPlanner::nextfolder()
{
    ++run.folder;
    if (run.folder < int(run.folderlist.size()))
        return Next::post(Step::Code::XmlFile, run.folder);
    view.logLine(LogLine::plain(QStringLiteral("Device might have %1 downloadable items.").arg(run.downloadfilelist.size())));
    makeplan();
    return nextfile();
}

void MirrorPlanner::lookatlisted()
{
    // Every local file is looked at once: a file named again by an enclosing
    // folder's listing is the same file, dealt with at its first place in the
    // queue. The files queued so far are looked at as each listing is read.
    for (; run.looked < run.downloadfilelist.size(); ++run.looked) {
        TFileItem &item = run.downloadfilelist[run.looked];
        item.listedagain = !run.listedpaths.insert(item.localfolder, item.filename);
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
    for (const TFileItem &item : run.downloadfilelist) {
        if (item.listedagain || !item.needsdownload)
            continue;
        ++run.books.tofetch;
        run.books.tofetchbytes = saturatingadd(run.books.tofetchbytes, qMax<qint64>(item.filesize, 0));
        // An empty file listed as empty is asked for on every run, and found the same.
        const bool emptyhere = item.filesize == 0 && !item.localabsent && files.filesize(item.localdownloadfilename()) == 0;
        if (emptyhere)
            ++run.books.tocheck;
        if (run.options.dryrun) {
            FileRecord planned = downloadrecord(item);
            planned.outcome = emptyhere ? FileRecord::Outcome::ToCheck : FileRecord::Outcome::WouldDownload;
            if (item.filesize == 0 && !emptyhere)
                planned.reason = QStringLiteral("listed as empty");
            record(std::move(planned));
        }
    }
    run.books.planned = true;
    // What the mirror holds that no listing named is known only when every folder was listed.
    if (run.books.listingfaults == 0)
        reportgone();
}

bool MirrorPlanner::refetches(const TFileItem &item) const
{
    if (run.refetchpatterns.isEmpty())
        return false;
    const QString relative = item.localdownloadfilename().mid(normalizepath(run.options.targetfolder).size());
    const QString name = relative.mid(relative.lastIndexOf(QLatin1Char('/')) + 1);
    for (const Refetch &refetch : run.refetchpatterns) {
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
    for (const auto &item : run.folderlist)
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
            if (!run.listedpaths.contains(where, name))
                gone << where + name;
        });
    }
    gone.sort();
    // A file an earlier run named as gone is counted, not named again.
    const QString root = normalizepath(run.options.targetfolder);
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
    run.books.gone = int(gone.size());
    if (nowgone != known)
        run.gonetokeep = nowgone;
}

QString MirrorPlanner::remembergone()
{
    if (!run.gonetokeep)
        return {};
    const QList<QByteArray> paths = *run.gonetokeep;
    run.gonetokeep.reset();
    return files.remembergone(paths);
}

VersionKeeper *MirrorPlanner::versions()
{
    if (!run.options.keepversions || run.options.dryrun)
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
    ++run.books.requested;
    ++run.books.present;
    if (view.wantsQuietRecords()) {
        FileRecord presentone = downloadrecord(currentdownload());
        presentone.outcome = FileRecord::Outcome::Present;
        record(std::move(presentone));
    }
    run.downloadfilelist.pop_front();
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
    return run.fetches.judge(fetch);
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
    for (Unverified &entry : run.unverified) {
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
    if (run.fetches.takenotdigestnews()) {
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
        ++run.books.requested;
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
        ++run.books.failed;
    } else {
        fetched.outcome = FileRecord::Outcome::Downloaded;
        if (!stored.keptas.isEmpty()) {
            fetched.versionpath = stored.keptas;
            ++run.books.versionskept;
        }
        if (verdict.kind == FetchPolicy::Verdict::StoreVerified) {
            fetched.verified = true;
            ++run.books.verified;
        }
        if (verdict.kind == FetchPolicy::Verdict::StoreUnverified && !earlier) {
            // Its record waits: the device may still show that it gives true digests.
            fetched.unverified = true;
            view.logLine(LogLine::error(QStringLiteral("%1 came twice with the same bytes and the same mismatch (%2, not the "
                                            "device's %3); this device has not yet given a file's true digest, so "
                                            "it is stored unverified.")
                                 .arg(printable(head.filename), QString::fromLatin1(received.digest),
                                      QString::fromLatin1(received.given.value_or(QByteArray())))));
            run.unverified.append(Unverified{head, fetched, std::move(held), false});
            deferred = true;
        } else {
            if (earlier)
                files.release(earlier->held);
            fetched.unverified = verdict.kind == FetchPolicy::Verdict::StoreUnverified;
            ++run.books.downloaded;
            run.books.downloadedbytes += received.bytes;
            if (fetched.unverified)
                ++run.books.unverified;
        }
        if (stored.unchanged)
            view.logLine(LogLine::detail(QStringLiteral("%1 came with the same bytes as its mirrored copy, which stays as it is; "
                                             "no earlier copy is kept.")
                                  .arg(printable(head.filename))));
    }
    if (earlier)
        run.unverified.removeIf([&](const Unverified &entry) { return &entry == earlier; });
    if (!deferred)
        record(std::move(fetched));
    run.fetches.filedone();
    if (run.fetches.takeprovennews())
        recheckunverified();
    if (received.fatal || stored.fatal)
        return Next::stop(cannottakefiles(run.options.targetfolder, received.fatal ? received.errorNumber : stored.errorNumber));
    if (failed) {
        // The folder is looked at anew for the next file: it may have moved, or its file system filled.
        const QString directory = directorypart(head.localdownloadfilename());
        run.readyfolders.remove(directory);
        files.notefailed(directory, received.filesystem.isEmpty() ? stored.filesystem : received.filesystem,
                         fetched.reason);
    }
    run.downloadfilelist.pop_front();
    return nextfile();
}

void MirrorPlanner::recheckunverified()
{
    // The device has now given a true digest: what it gave for the files
    // stored unverified is worth checking after all.
    for (Unverified &entry : run.unverified) {
        if (entry.rechecking)
            continue;
        entry.rechecking = true;
        TFileItem again = entry.item;
        again.recheck = true;
        again.needsdownload = true;
        again.localabsent = false;
        again.listedagain = false;
        run.downloadfilelist.push_back(std::move(again));
        ++run.books.tofetch;
        run.books.tofetchbytes = saturatingadd(run.books.tofetchbytes, qMax<qint64>(entry.item.filesize, 0));
        view.logLine(LogLine::plain(QStringLiteral("%1 was stored unverified; the device has since given true digests, so it is "
                                      "fetched again to be checked.")
                           .arg(printable(entry.item.filename))));
    }
}

void MirrorPlanner::settleunverified()
{
    // Whatever the run did not get to check stays as it was stored, and is named so.
    for (Unverified &entry : run.unverified) {
        files.release(entry.held);
        ++run.books.downloaded;
        run.books.downloadedbytes += entry.record.bytes;
        ++run.books.unverified;
        record(std::move(entry.record));
    }
    run.unverified.clear();
}

void MirrorPlanner::interrupted(const QString &reason, qint64 bytes)
{
    FileRecord cut = downloadrecord(currentdownload());
    cut.outcome = FileRecord::Outcome::Failed;
    cut.bytes = bytes;
    cut.reason = reason;
    ++run.books.requested;
    ++run.books.failed;
    record(std::move(cut));
    run.downloadfilelist.pop_front();
}

std::optional<QByteArray> MirrorPlanner::uploaddigest(const QString &path)
{
    return files.knowndigest(path);
}

void MirrorPlanner::pruneversions()
{
    if (run.options.dryrun || run.options.keepversionruns <= 0 || run.folderlist.empty())
        return;
    const VersionKeeper::Pruned pruned = files.prune(run.options.keepversionruns);
    for (const QString &note : pruned.notes)
        view.logLine(LogLine::error(note));
    for (const QString &kept : pruned.kept)
        view.logLine(LogLine::plain(kept));
    if (pruned.removed > 0)
        view.logLine(LogLine::plain(QStringLiteral("Removed %1 old version folders; the newest %2 are kept.")
                           .arg(QString::number(pruned.removed), QString::number(run.options.keepversionruns))));
}

Next MirrorPlanner::nextfile()
{
    skippresentfiles();
    if (!run.stoppedby.isEmpty())
        return Next::stop(run.stoppedby);
    // A dry run has reported what it would fetch: it goes on to count the rest.
    while (run.options.dryrun && !run.downloadfilelist.empty()) {
        run.downloadfilelist.pop_front();
        skippresentfiles();
    }
    if (!run.downloadfilelist.empty())
        return Next::post(Step::Code::Download);
    return startuploadphase();
}

void MirrorPlanner::skippresentfiles()
{
    while (!run.downloadfilelist.empty()) {
        const TFileItem &head = run.downloadfilelist.front();
        if (head.listedagain) {
            ++run.books.listedagain;
            if (view.wantsQuietRecords()) {
                FileRecord again = downloadrecord(head);
                again.outcome = FileRecord::Outcome::ListedAgain;
                record(std::move(again));
            }
            run.downloadfilelist.pop_front();
            continue;
        }
        ensureuploadfolder();
        if (head.needsdownload) {
            const QString directory = directorypart(head.localdownloadfilename());
            if (run.options.dryrun || run.readyfolders.contains(directory))
                return;
            QString why = run.badfolders.value(directory);
            if (why.isEmpty()) {
                why = readyfolder(directory);
                if (why.isEmpty())
                    return;
            }
            // The file has nowhere to go: it is not asked for, and the other folders go on.
            FileRecord failed = downloadrecord(head);
            failed.outcome = FileRecord::Outcome::Failed;
            failed.reason = why;
            ++run.books.failed;
            record(std::move(failed));
            run.downloadfilelist.pop_front();
            if (!run.stoppedby.isEmpty())
                return;
            continue;
        }
        ++run.books.present;
        if (view.wantsQuietRecords()) {
            FileRecord presentone = downloadrecord(head);
            presentone.outcome = FileRecord::Outcome::Present;
            record(std::move(presentone));
        }
        run.downloadfilelist.pop_front();
    }
}

QString MirrorPlanner::readyfolder(const QString &directory)
{
    const MirrorFiles::Readiness readiness = files.readyfolder(directory);
    switch (readiness.kind) {
    case MirrorFiles::Readiness::Ready:
        run.readyfolders.insert(directory);
        if (run.options.debug)
            view.logLine(LogLine::plain(QStringLiteral("Path create: ") + printable(directory)));
        return {};
    case MirrorFiles::Readiness::Fails:
        run.badfolders.insert(directory, readiness.why);
        break;
    case MirrorFiles::Readiness::Stops:
        run.stoppedby = cannottakefiles(run.options.targetfolder, readiness.error);
        break;
    }
    return readiness.why;
}

void MirrorPlanner::ensureuploadfolder()
{
    const TFolderitem *item = findfolderitem(run.folderlist, run.downloadfilelist.front().folderid);
    if (item && item->uploadable && !run.options.dryrun && !run.uploadfolders.contains(item->uploadpath)) {
        files.makefolder(item->uploadpath);
        run.uploadfolders.insert(item->uploadpath);
    }
}

Next MirrorPlanner::startuploadphase()
{
    if (run.options.upload)
        builduploadlist();
    if (run.uploadfilelist.empty())
        return Next::post(Step::Code::Finish);

    // Every candidate's digest goes into its request; a mirrored copy's tells
    // whether the device has the file already. What the cache does not know
    // is read off the event thread.
    files.loaddigests();
    QStringList unknown;
    for (const TFileItem &item : run.uploadfilelist) {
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
    run.uploadfilelist.clear();
    for (const auto &folderitem : run.folderlist) {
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
                ++run.books.uploadsrefused;
                record(std::move(refused));
                continue;
            }
            run.uploadfilelist.push_back(std::move(item));
        }
    }
}

Next MirrorPlanner::decideuploads()
{
    const auto digestof = [this](const QString &path) { return files.knowndigest(path); };

    // A file whose mirrored copy has the same digest is on the device already.
    for (auto it = run.uploadfilelist.end(); it != run.uploadfilelist.begin();) {
        --it;
        const TFileItem &item = *it;
        const std::optional<QByteArray> local = digestof(item.localuploadfilename);
        if (!local) {
            FileRecord failed = uploadrecord(item);
            failed.outcome = FileRecord::Outcome::Failed;
            failed.reason = QStringLiteral("cannot read it");
            ++run.books.uploadsfailed;
            record(std::move(failed));
            it = run.uploadfilelist.erase(it);
            continue;
        }
        if (digestof(item.localdownloadfilename()) == local)
            it = run.uploadfilelist.erase(it);
    }
    if (const QString why = run.options.dryrun ? QString() : files.savedigests(); !why.isEmpty())
        view.logLine(LogLine::error(QStringLiteral("The digest cache could not be written (%1); the next run reads the files again.")
                             .arg(why)));

    run.books.uploadsoffered = int(run.uploadfilelist.size());
    if (run.uploadfilelist.empty())
        return Next::post(Step::Code::Finish);
    if (run.options.dryrun) {
        for (const TFileItem &item : run.uploadfilelist) {
            FileRecord planned = uploadrecord(item);
            planned.outcome = FileRecord::Outcome::WouldUpload;
            record(std::move(planned));
        }
        run.uploadfilelist.clear();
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
        ++run.books.uploadsrefused;
        break;
    case UploadEnd::Stored:
        sent.outcome = FileRecord::Outcome::Uploaded;
        sent.bytes = bytes;
        ++run.books.uploaded;
        run.books.uploadedbytes += bytes;
        break;
    case UploadEnd::Failed:
        sent.outcome = FileRecord::Outcome::Failed;
        sent.devicewords = words;
        sent.reason = QStringLiteral("the device did not store it: ") + words;
        ++run.books.uploadsfailed;
        break;
    case UploadEnd::Unconfirmed:
        sent.outcome = FileRecord::Outcome::Unconfirmed;
        sent.bytes = bytes;
        sent.devicewords = words;
        sent.reason = words.isEmpty() ? QStringLiteral("sent, not confirmed: the device said nothing of it")
                                      : QStringLiteral("sent, not confirmed: the device answered ") + words;
        ++run.books.unconfirmed;
        run.books.unconfirmedbytes += bytes;
        break;
    }
    record(std::move(sent));
    run.uploadfilelist.pop_front();
    return Next::post(run.uploadfilelist.empty() ? Step::Code::Finish : Step::Code::Upload);
}

void MirrorPlanner::uploadinterrupted(const QString &reason, qint64 bytes)
{
    if (run.uploadfilelist.empty())
        return;
    FileRecord cut = uploadrecord(currentupload());
    cut.outcome = FileRecord::Outcome::Failed;
    cut.bytes = bytes;
    cut.reason = QStringLiteral("the run ended while it was under way: ") + reason;
    ++run.books.uploadsfailed;
    record(std::move(cut));
    run.uploadfilelist.pop_front();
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
    return folderlabel(run.folder);
}

QString MirrorPlanner::folderlabel(int index) const
{
    if (index < 0 || index >= int(run.folderlist.size()))
        return QStringLiteral("folder index %1").arg(index);
    return QStringLiteral("folder %1 (%2)").arg(QString::number(run.folderlist[index]->id), printable(run.folderlist[index]->downloadpath));
}

QString MirrorPlanner::folderstatus() const
{
    // Below the target as the folder list made it, whatever separators were typed.
    return currentfolder().downloadpath.mid(normalizepath(run.options.targetfolder).size() - 1).left(400);
}
