// What the run does next once an exchange has finished: the next folder, the
// next file that is missing or differs in length, the uploads, the end.

#include "mirrorrun.h"

#include "localfiles.h"
#include "runview.h"

#include <QDir>
#include <QFileInfo>

void MirrorRun::nextfolder()
{
    ++folder;
    if (folder < int(folderlist.size())) {
        connectionstate = tea800state::ea800xmlfile;
        poststep(stepxmlfile, folder);
        return;
    }
    view.appendLog(QStringLiteral("Device might have %1 downloadable items.").arg(downloadfilelist.size()));
    nextfile();
}

void MirrorRun::nextfile()
{
    skippresentfiles();
    if (dryrun) {
        // Nothing is fetched: every file that a real run would request is
        // reported, and the next one is looked at.
        while (!downloadfilelist.empty()) {
            const TFileItem &head = *downloadfilelist.front();
            view.appendLog(QStringLiteral("Would download: %1 (%2 bytes)").arg(head.localdownloadfilename).arg(head.filesize));
            if (head.filesize != 0)
                plannedsizes.insert(head.localdownloadfilename, head.filesize);
            ++runstats.planned;
            runstats.plannedbytes += qMax<qint64>(head.filesize, 0);
            downloadfilelist.pop_front();
            skippresentfiles();
        }
    }
    if (!downloadfilelist.empty())
        poststep(stepdownload);
    else
        startuploadphase();
}

void MirrorRun::skippresentfiles()
{
    while (!downloadfilelist.empty()) {
        const TFileItem &head = *downloadfilelist.front();
        // A listed length of 0 is always requested: the device's reply decides.
        if (head.filesize == 0)
            return;
        // A dry run counts what it would have fetched as present, as a real
        // run would find it on disk by now.
        const qint64 localsize = dryrun ? plannedsizes.value(head.localdownloadfilename, getfilesize(head.localdownloadfilename))
                                        : getfilesize(head.localdownloadfilename);
        if (localsize < 0) {
            const QString directory = directorypart(head.localdownloadfilename);
            if (!dryrun) {
                forcedirectories(directory);
                if (view.debugChecked())
                    view.appendLog(QStringLiteral("Path create: ") + directory);
            }
            ensureuploadfolder();
            return;
        }
        ensureuploadfolder();
        if (localsize != head.filesize)
            return;
        ++runstats.skipped;
        downloadfilelist.pop_front();
    }
}

void MirrorRun::ensureuploadfolder()
{
    const TFolderitem *item = findfolderitem(folderlist, downloadfilelist.front()->folderid);
    if (item && item->uploadable && !dryrun)
        forcedirectories(item->uploadpath);
}

void MirrorRun::startuploadphase()
{
    if (view.uploadChecked())
        builduploadlist();
    if (uploadfilelist.empty()) {
        poststep(stepfinish);
        return;
    }
    if (dryrun) {
        for (const auto &item : uploadfilelist) {
            view.appendLog(QStringLiteral("Would upload: %1 (%2 bytes)").arg(item->localuploadfilename).arg(item->filesize));
            ++runstats.plannedupload;
        }
        uploadfilelist.clear();
        poststep(stepfinish);
        return;
    }
    poststep(stepupload);
}

void MirrorRun::builduploadlist()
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
            view.appendError(QStringLiteral("Upload failed: cannot read %1").arg(item.localuploadfilename));
            ++runstats.failed;
            it = uploadfilelist.erase(it);
        } else if (mirrored == local) {
            it = uploadfilelist.erase(it);
        }
    }
}
