// SPDX-License-Identifier: GPL-3.0-or-later
// The planner's downloads: which listed files are present, what a fetch's bytes
// are worth, what became of each, and files stored unverified.
#include "mirrorplanner.h"

#include "conversions.h"
#include "localfiles.h"
#include "printable.h"
#include "runview.h"

// Works through the download queue from its front. nextfile() drops entries that need no fetch and
// posts a download for the first that does; once the bytes are in, judgedownload() gives the
// verdict that versionsfor(), holdsearlier() and downloaded() then act on. The entry stays at the
// front until its end is booked, because all of these read it through currentdownload(). A file
// stored unverified also leaves an entry in run.unverified, which is closed by a second fetch or
// by settleunverified(), and until then the counts of stored files leave it out.
VersionKeeper *MirrorPlanner::versions()
{
    if (!run.options.keepversions || run.options.dryrun)
        return nullptr;
    return &files.versions();
}

// A negative listed length passes like 0, so the local copy decides: it must be exactly 0 bytes
// long. A file listed with 12 bytes is not settled here, whatever its copy.
bool MirrorPlanner::emptycopystands()
{
    const TFileItem &head = currentdownload();
    return head.filesize <= 0 && files.filesize(head.localdownloadfilename()) == 0;
}

// The device was asked for this file, so it counts as requested as well as present; the files
// skippresentfiles() passes over raise only the second count.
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
    // A negative listed length gives nothing to compare with, so it is no difference. Listed 500
    // and announced 480 differ; listed -1 and announced 480 do not.
    fetch.lengthdiffers = head.filesize >= 0 && received.announced != head.filesize;
    fetch.failure = received.failure;
    fetch.shortoflisted = received.shortoflisted;
    return run.fetches.judge(fetch);
}

// A failed verdict replaces no copy, so it needs no keeper either. Otherwise versions() still
// decides, and gives none in a dry run.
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

// Matches on the local path. The pointer leads into run.unverified, so it is good only until that
// list grows or shrinks; null when the file has no entry there.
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
    // Returns before anything is counted, before filedone() and before the pop: the same entry is
    // fetched again, and run.fetches can weigh the new bytes against the first ones.
    if (verdict.kind == FetchPolicy::Verdict::Refetch) {
        // Bytes that may not be the device's replace nothing; the file is asked for once more.
        view.logLine(LogLine::error(QStringLiteral("Fetching %1 once more: %2.").arg(printable(head.filename), verdict.reason)));
        return Next::post(Step::Code::Download);
    }
    if (run.fetches.takenotdigestnews()) {
        view.logLine(LogLine::error(QStringLiteral("The text after the length in the device's download replies is not the MD5 "
                                                   "of the files' bytes: it changed between two fetches of %1 that brought "
                                                   "the same bytes. Files from this device are mirrored without that check "
                                                   "from now on.")
                                        .arg(printable(head.filename))));
    }
    // A file checked again carries on with the record that was waiting, so what its first fetch
    // noted there, such as the path of a kept version, is not lost. Without an entry it starts a
    // new record.
    Unverified *earlier = head.recheck ? unverifiedfor(head) : nullptr;
    FileRecord fetched = earlier ? earlier->record : downloadrecord(head);
    fetched.bytes = received.bytes;
    fetched.unverified = false;
    // The first fetch already counted the file: one fetched, stored unverified and fetched again
    // is one request in the books.
    if (!head.recheck)
        ++run.books.requested;
    // Good bytes that could not be stored fail as well. The reason then comes from the storing,
    // but a failed verdict has the first word.
    const bool failed = verdict.kind == FetchPolicy::Verdict::Fail || !stored.ok;
    bool deferred = false;
    if (failed)
        bookfailed(fetched, verdict.kind == FetchPolicy::Verdict::Fail ? verdict.reason : stored.reason, earlier);
    else
        deferred = bookstored(fetched, verdict, received, stored, earlier, std::move(held));
    // The held copy has been dealt with by the booking above, so the entry can go. Left in, it
    // would be counted and recorded a second time by settleunverified(). The pointer is still good
    // here, as bookstored() appends only when there is no earlier entry.
    if (earlier)
        run.unverified.removeIf([&](const Unverified &entry) { return &entry == earlier; });
    if (!deferred)
        record(std::move(fetched));
    run.fetches.filedone();
    // Must come before nextfile(): if this was the last file queued, the files to check again
    // would otherwise join the queue after the run had moved on to uploads.
    if (run.fetches.takeprovennews())
        recheckunverified();
    if (received.fatal || stored.fatal)
        return Next::stop(cannottakefiles(run.options.targetfolder, received.fatal ? received.errorNumber : stored.errorNumber));
    // Forgetting the folder makes skippresentfiles() call readyfolder() again before the next
    // download into it.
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

// Turns the record into a failure and, for a file being checked again, also takes back the copy
// its first fetch stored. The reason grows by what became of that copy, so the record tells which
// file now stands in the mirror.
void MirrorPlanner::bookfailed(FileRecord &fetched, const QString &reason, Unverified *earlier)
{
    fetched.outcome = FileRecord::Outcome::Failed;
    fetched.reason = reason;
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
}

// Returns true only when a file is stored unverified for the first time. Its record then waits,
// and so do its counts: a file of 700 bytes adds nothing to the downloaded totals now, and is
// added once, when it is checked again and stored or when settleunverified() closes it.
bool MirrorPlanner::bookstored(FileRecord &fetched, const FetchPolicy::Verdict &verdict,
                               const DownloadReceiver::Received &received, const DownloadReceiver::Stored &stored,
                               Unverified *earlier, HeldCopy held)
{
    const TFileItem &head = currentdownload();
    bool deferred = false;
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
        // The entry takes over the held earlier copy, and a copy of the record so far. From here
        // on the held copy ends in one of two ways: undo() when the check fails, release() when
        // the file's stored copy is to stay.
        run.unverified.append(Unverified{head, fetched, std::move(held), false});
        deferred = true;
    } else {
        // The new copy stands, so the one from before the run will not be put back.
        if (earlier)
            files.release(earlier->held);
        // A file that comes back unverified from its second fetch is booked as such at once and
        // does not wait again, so it is checked again no more than once.
        fetched.unverified = verdict.kind == FetchPolicy::Verdict::StoreUnverified;
        ++run.books.downloaded;
        run.books.downloadedbytes += received.bytes;
        if (fetched.unverified)
            ++run.books.unverified;
    }
    if (stored.unchanged)
        view.logLine(LogLine::detail(QStringLiteral("%1 came with the same bytes as its mirrored copy, which stays as it "
                                                    "is; no earlier copy is kept.")
                                         .arg(printable(head.filename))));
    return deferred;
}

void MirrorPlanner::recheckunverified()
{
    // The device has now given a true digest: what it gave for the files
    // stored unverified is worth checking after all.
    for (Unverified &entry : run.unverified) {
        // Already queued by an earlier call; a second entry would fetch and book the file twice.
        if (entry.rechecking)
            continue;
        entry.rechecking = true;
        // Works on a copy, so the waiting entry keeps the item as it was. The flags steer it
        // through skippresentfiles(): listedagain would drop it as a duplicate, and without
        // needsdownload it would be passed over as present.
        TFileItem again = entry.item;
        again.recheck = true;
        again.needsdownload = true;
        again.localabsent = false;
        again.listedagain = false;
        run.downloadfilelist.push_back(std::move(again));
        ++run.books.tofetch;
        // An unknown, negative length adds 0, so it cannot lower the total: lengths of 300 and -1
        // add 300. The sum stops at its limit and does not overflow.
        run.books.tofetchbytes = saturatingadd(run.books.tofetchbytes, qMax<qint64>(entry.item.filesize, 0));
        view.logLine(LogLine::plain(QStringLiteral("%1 was stored unverified; the device has since given true digests, so it is "
                                      "fetched again to be checked.")
                           .arg(printable(entry.item.filename))));
    }
}

// Does the counting that bookstored() put off, with the bytes of the first fetch. The records are
// moved out, so the list is cleared afterwards and a second call finds nothing to count.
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

// Needs a download at the front of the queue. It gives no next step, since the run is ending; it
// only books the file, as requested and failed, and takes it off.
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

void MirrorPlanner::pruneversions()
{
    // A number of 0 or less turns the pruning off; it does not mean that no version folder is
    // kept.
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

// Settles the step after each file: stop when the mirror can take no more, download while an entry
// needs it, and uploads once the queue is empty. The stop is tested after skippresentfiles(),
// which may be what finds the reason for it.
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

// Returns with the queue empty, with a file to fetch at its front, or with run.stoppedby set. Each
// record is made before the pop, because head refers to the front entry.
void MirrorPlanner::skippresentfiles()
{
    while (!run.downloadfilelist.empty()) {
        const TFileItem &head = run.downloadfilelist.front();
        // Tested first, so that a file listed twice is neither fetched twice nor counted as
        // present as well.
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
        // Done for present files too: a folder whose files are all up to date still gets its
        // upload folder. It reads the front entry, so it has to come before the pops below.
        ensureuploadfolder();
        if (head.needsdownload) {
            const QString directory = directorypart(head.localdownloadfilename());
            // A dry run stops here without touching the folder. A folder found ready earlier is
            // not tried again for each of its files.
            if (run.options.dryrun || run.readyfolders.contains(directory))
                return;
            // Empty means that the folder is not known to be bad. With 40 files bound for a folder
            // that fails, it is tried once, and all 40 are booked as failed with the same reason.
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
            // No other folder would do better, so the rest of the queue is left as it is and
            // nextfile() turns the reason into a stop.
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

// Remembers the answer where it applies: a ready or failing folder under its own path, a failure
// that stops the run in run.stoppedby. The empty return for a ready folder is what lets the caller
// go on with the download.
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

// Needs a queued file, whose folder ID leads to the folder item. The set keeps the folder from
// being made again for every file listed in it.
void MirrorPlanner::ensureuploadfolder()
{
    const TFolderitem *item = findfolderitem(run.folderlist, run.downloadfilelist.front().folderid);
    if (item && item->uploadable && !run.options.dryrun && !run.uploadfolders.contains(item->uploadpath)) {
        files.makefolder(item->uploadpath);
        run.uploadfolders.insert(item->uploadpath);
    }
}
