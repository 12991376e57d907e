// SPDX-License-Identifier: GPL-3.0-or-later
// The planner's uploads: the candidates in the upload folder, those whose
// mirrored copy has another digest, and what became of each.
#include "mirrorplanner.h"

#include "devicenames.h"
#include "runview.h"

// Chooses the local files to offer by comparing digests, then books what became of each offer.
// startuploadphase() gathers the candidates and sees that their digests are read, decideuploads()
// thins the list and posts the first upload, and uploaded() takes one entry off at a time until
// the list is empty and the run finishes. The entry under way is the front of run.uploadfilelist,
// and the digests come from the cache behind files, so they have to be loaded or read before the
// list is thinned.
std::optional<QByteArray> MirrorPlanner::uploaddigest(const QString &path)
{
    return files.knowndigest(path);
}

Next MirrorPlanner::startuploadphase()
{
    if (run.options.upload)
        builduploadlist();
    // Covers both a run without uploads and one that found no candidates; neither needs the
    // digests.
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
    // The answer comes in two ways: at once when all digests are known, or through ready() after
    // the reading. Until then the candidate list has to stay as it is, since decideuploads() works
    // on it when the callback runs.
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
        // The bars on both sides make only a whole extension match. With ".mp3|.wav" the text
        // searched is "|.mp3|.wav|", so "a.live.mp3" matches by its last part, while ".mp" and
        // ".MP3" do not.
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
            // The two are joined as they stand, so uploadpath has to end with its separator.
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
        // The request needs the digest, so a file without one cannot be offered.
        if (!local) {
            FileRecord failed = uploadrecord(item);
            failed.outcome = FileRecord::Outcome::Failed;
            failed.reason = QStringLiteral("cannot read it");
            ++run.books.uploadsfailed;
            record(std::move(failed));
            it = run.uploadfilelist.erase(it);
            continue;
        }
        // A mirrored copy without a digest, such as one that does not exist, gives an empty
        // optional. That never equals the local digest, so the file stays on the list.
        if (digestof(item.localdownloadfilename()) == local)
            it = run.uploadfilelist.erase(it);
    }
    // A dry run leaves the cache file unwritten.
    if (const QString why = run.options.dryrun ? QString() : files.savedigests(); !why.isEmpty())
        view.logLine(LogLine::error(QStringLiteral("The digest cache could not be written (%1); the next run reads the files again.")
                             .arg(why)));

    // Counted after the thinning and before a dry run clears the list. Of 5 candidates with 1
    // unreadable and 2 already on the device, 2 are offered.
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

// Needs an upload at the front of the list. Each end raises its own count, and bytes enter the
// totals only for a stored or an unconfirmed file, kept apart so that the uploaded total holds
// confirmed bytes alone.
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

// With no upload left there is nothing to book, so the call does nothing. Otherwise the bytes sent
// so far go into the record but into no total, as the device did not confirm them.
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
