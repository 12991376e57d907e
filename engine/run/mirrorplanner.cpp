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
