// SPDX-License-Identifier: GPL-3.0-or-later
#include "folders.h"

#include <QHash>

// Turns the device's numbered folders into the local directories of one run. A fixed table gives
// each folder's id, device path and upload rule; clonefolderentry copies a row into an item with
// relative paths, and buildfolderlist gathers the items and puts the target folder in front.
// Lookups by id search that finished list, while devicefoldername reads the table alone and needs
// no list.
const std::array<TFolderEntry, 15> &devicefoldertable()
{
    static const std::array<TFolderEntry, 15> table{{
        {0, "/eTablet/var/ebook/", false, ""},
        {2, "/eTablet/var/photos/", false, ""},
        {4, "/eTablet/var/enotes/", false, ""},
        {5, "/mnt/extsdcard/note/", false, ""},
        {6, "/eTablet/var/music/", true, ".mp3"},
        {8, "/eTablet/var/voicememo/", false, ""},
        {12, "/eTablet/etc/db/", false, ""},
        {14, "/eTablet/etc/template/", false, ""},
        {31, "/eTablet/", false, ""},
        {32, "/usr/local/eTablet/bin/", false, ""},
        {33, "/eTablet/etc/", false, ""},
        {34, "/eTablet/var/", false, ""},
        {35, "/usr/local/eTablet/lib/", false, ""},
        {36, "/mnt/extsdcard/", false, ""},
        {37, "/usr/local/eTablet/bin/ebookreader/", false, ""},
    }};
    return table;
}

// The upload fields are written only for an uploadable row, so the item must be fresh or old
// values stay. A row outside the table makes at() throw.
void TFolderitem::clonefolderentry(int row)
{
    const TFolderEntry &entry = devicefoldertable().at(row);
    id = entry.id;
    // The joined text has a doubled separator, as in "/download//eTablet/var/music/", until
    // buildfolderlist normalises it.
    downloadpath = QStringLiteral("/download/") + QString::fromUtf8(entry.name);
    uploadable = entry.uploadable;
    if (uploadable) {
        uploadpattern = QString::fromUtf8(entry.uploadpattern);
        uploadpath = QStringLiteral("/upload/") + QString::fromUtf8(entry.name);
    }
}

TFolderList buildfolderlist(bool explore, int maxexplore, const QString &targetfolder)
{
    TFolderList folderlist;
    const auto &table = devicefoldertable();
    if (!explore) {
        for (int row = 0; row < int(table.size()); ++row) {
            auto item = std::make_unique<TFolderitem>();
            item->clonefolderentry(row);
            folderlist.push_back(std::move(item));
        }
    } else {
        // The upper bound is included, so maxexplore 37 gives 38 items and each item's position
        // equals its id. The overlay below relies on that.
        for (int n = 0; n <= maxexplore; ++n) {
            auto item = std::make_unique<TFolderitem>();
            item->id = n;
            item->downloadpath = QStringLiteral("/unknown/unknown%1/").arg(n);
            folderlist.push_back(std::move(item));
        }
        // The table's folders keep their usual local places: row i lands at the
        // list position equal to its folder number.
        for (int row = 0; row < int(table.size()); ++row) {
            const qint32 position = table[row].id;
            // With maxexplore 36 the list holds 37 items, so position 37 is refused. The message
            // takes the last row's id as the highest, which holds while the table stays in
            // ascending order.
            if (position >= qint32(folderlist.size())) {
                throw FolderListError{
                    QStringLiteral("List index out of bounds (%1): explore mode needs maxexplore of at least %2")
                        .arg(position)
                        .arg(table.back().id)};
            }
            // Reset the item first so that nothing of the unknown folder remains.
            *folderlist[position] = TFolderitem{};
            folderlist[position]->clonefolderentry(row);
        }
    }
    // Runs after both branches, so unknown folders get the target prefix too.
    for (auto &item : folderlist) {
        item->downloadpath = normalizepath(targetfolder + item->downloadpath);
        if (item->uploadable)
            item->uploadpath = normalizepath(targetfolder + item->uploadpath);
    }
    return folderlist;
}

QString normalizepath(const QString &text)
{
    QString path = text + QLatin1Char('/');
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // One pass is not enough: "////" becomes "//" and only the second pass leaves "/". Empty text
    // ends as "/".
    while (path.contains(QLatin1String("//")))
        path.replace(QLatin1String("//"), QLatin1String("/"));
    return path;
}

// The list keeps ownership: the pointer is valid only while its item stays in the list.
TFolderitem *findfolderitem(const TFolderList &folderlist, qint32 id)
{
    for (const auto &item : folderlist) {
        if (item->id == id)
            return item.get();
    }
    return nullptr;
}

QString folderpathbyid(const TFolderList &folderlist, qint32 id)
{
    if (const TFolderitem *item = findfolderitem(folderlist, id))
        return item->downloadpath;
    return QStringLiteral("/error/%1/").arg(id);
}

QString devicefoldername(qint32 id)
{
    // Asked once for every listed file: the names are made once.
    static const QHash<qint32, QString> names = [] {
        QHash<qint32, QString> byid;
        for (const TFolderEntry &entry : devicefoldertable())
            byid.insert(entry.id, QString::fromUtf8(entry.name));
        return byid;
    }();
    return names.value(id);
}
