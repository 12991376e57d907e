#include "mirrorplanner.h"

#include "listingparser.h"
#include "localfiles.h"
#include "printable.h"
#include "runstats.h"
#include "runview.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

MirrorPlanner::MirrorPlanner(RunView &view, RunStats &stats) : view(view), stats(stats)
{
}

bool MirrorPlanner::startrun(const RunOptions &runoptions)
{
    options = runoptions;
    folder = -1;
    downloadfilelist.clear();
    uploadfilelist.clear();
    plannedsizes.clear();
    try {
        folderlist = buildfolderlist(options.explore, options.maxexplore, options.targetfolder);
    } catch (const FolderListError &error) {
        folderlist.clear();
        view.showError(error.message);
        return false;
    }
    return true;
}

void MirrorPlanner::endrun()
{
    downloadfilelist.clear();
    folderlist.clear();
    uploadfilelist.clear();
    plannedsizes.clear();
}

Step MirrorPlanner::firstfolder()
{
    folder = 0;
    return Step{steplistfile, 0};
}

Step MirrorPlanner::nextfolder()
{
    ++folder;
    if (folder < int(folderlist.size()))
        return Step{stepxmlfile, folder};
    view.appendLog(QStringLiteral("Device might have %1 downloadable items.").arg(downloadfilelist.size()));
    return nextfile();
}

Step MirrorPlanner::nextfile()
{
    skippresentfiles();
    if (options.dryrun) {
        // Nothing is fetched: every file that a real run would request is
        // reported, and the next one is looked at.
        while (!downloadfilelist.empty()) {
            const TFileItem &head = *downloadfilelist.front();
            view.appendLog(QStringLiteral("Would download: %1 (%2 bytes)")
                               .arg(printable(head.localdownloadfilename), QString::number(head.filesize)));
            if (head.filesize != 0)
                plannedsizes.insert(head.localdownloadfilename, head.filesize);
            ++stats.planned;
            stats.plannedbytes += qMax<qint64>(head.filesize, 0);
            downloadfilelist.pop_front();
            skippresentfiles();
        }
    }
    if (!downloadfilelist.empty())
        return Step{stepdownload, 0};
    return startuploadphase();
}

Step MirrorPlanner::nextupload()
{
    return Step{uploadfilelist.empty() ? stepfinish : stepupload, 0};
}

void MirrorPlanner::skippresentfiles()
{
    while (!downloadfilelist.empty()) {
        const TFileItem &head = *downloadfilelist.front();
        // A listed length of 0 is always requested: the device's reply decides.
        if (head.filesize == 0)
            return;
        // A dry run counts what it would have fetched as present, as a real
        // run would find it on disk by now.
        const qint64 localsize = options.dryrun
            ? plannedsizes.value(head.localdownloadfilename, getfilesize(head.localdownloadfilename))
            : getfilesize(head.localdownloadfilename);
        if (localsize < 0) {
            const QString directory = directorypart(head.localdownloadfilename);
            if (!options.dryrun) {
                forcedirectories(directory);
                if (options.debug)
                    view.appendLog(QStringLiteral("Path create: ") + printable(directory));
            }
            ensureuploadfolder();
            return;
        }
        ensureuploadfolder();
        if (localsize != head.filesize)
            return;
        ++stats.skipped;
        downloadfilelist.pop_front();
    }
}

void MirrorPlanner::ensureuploadfolder()
{
    const TFolderitem *item = findfolderitem(folderlist, downloadfilelist.front()->folderid);
    if (item && item->uploadable && !options.dryrun)
        forcedirectories(item->uploadpath);
}

Step MirrorPlanner::startuploadphase()
{
    if (options.upload)
        builduploadlist();
    if (uploadfilelist.empty())
        return Step{stepfinish, 0};
    if (options.dryrun) {
        for (const auto &item : uploadfilelist) {
            view.appendLog(QStringLiteral("Would upload: %1 (%2 bytes)")
                               .arg(printable(item->localuploadfilename), QString::number(item->filesize)));
            ++stats.plannedupload;
        }
        uploadfilelist.clear();
        return Step{stepfinish, 0};
    }
    return Step{stepupload, 0};
}

void MirrorPlanner::builduploadlist()
{
    uploadfilelist.clear();
    for (const auto &folderitem : folderlist) {
        // Only the music folder takes uploads.
        if (!folderitem->uploadable || folderitem->id != 6)
            continue;
        const QString pattern = QLatin1Char('|') + folderitem->uploadpattern + QLatin1Char('|');
        const QFileInfoList entries = QDir(folderitem->uploadpath)
                                          .entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
        for (const QFileInfo &entry : entries) {
            const QString name = entry.fileName();
            const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
            const QString extension = dot < 0 ? QString() : name.mid(dot);
            if (!pattern.contains(QLatin1Char('|') + extension + QLatin1Char('|'), Qt::CaseSensitive))
                continue;
            auto item = std::make_unique<TFileItem>();
            item->folderid = folderitem->id;
            item->filename = name;
            item->filesize = entry.size();
            item->localuploadfilename = folderitem->uploadpath + name;
            item->localdownloadfilename = folderitem->downloadpath + name;
            uploadfilelist.push_back(std::move(item));
        }
    }

    // A file whose mirrored copy has the same digest is on the device already.
    for (auto it = uploadfilelist.end(); it != uploadfilelist.begin();) {
        --it;
        const TFileItem &item = **it;
        if (getfilesize(item.localdownloadfilename) < 0)
            continue;
        const std::optional<QByteArray> mirrored = filemd5(item.localdownloadfilename);
        const std::optional<QByteArray> local = filemd5(item.localuploadfilename);
        if (!local) {
            view.appendError(QStringLiteral("Upload failed: cannot read %1").arg(quoted(item.localuploadfilename)));
            ++stats.failed;
            it = uploadfilelist.erase(it);
        } else if (mirrored == local) {
            it = uploadfilelist.erase(it);
        }
    }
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
    const ListingContext context{folderlist, options.debug, !options.dryrun,
                                 [this](const QString &line) { view.appendLog(line); },
                                 [this](const QString &line) { view.appendError(line); }};
    const ListingResult result = ::parselisting(listing, context, downloadfilelist);
    view.resumeLogRepaint();

    stats.fileslisted += result.queued;
    stats.refused += result.refused;
    if (!result.error.isEmpty()) {
        ++stats.failed;
        view.appendError(QStringLiteral("Malformed listing of %1: %2; %3 files before the fault are queued.")
                             .arg(folderlabel(folder), result.error, QString::number(result.queued)));
    }
}

QString MirrorPlanner::folderlabel(int index) const
{
    if (index < 0 || index >= int(folderlist.size()))
        return QStringLiteral("folder index %1").arg(index);
    return QStringLiteral("folder %1 (%2)").arg(QString::number(folderlist[index]->id), printable(folderlist[index]->downloadpath));
}

QString MirrorPlanner::folderstatus(int index) const
{
    return folderlist.at(index)->downloadpath.mid(options.targetfolder.size()).left(400);
}
