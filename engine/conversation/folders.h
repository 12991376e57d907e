// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <deque>
#include <memory>

// One row of the device's folder table.
struct TFolderEntry
{
    qint32 id;
    const char *name;          // absolute device path with leading and trailing "/"
    bool uploadable;
    const char *uploadpattern; // accepted extensions with their dots, separated by "|"
};

// The device folders a run lists, in listing order.
const std::array<TFolderEntry, 15> &devicefoldertable();

// One device folder of the current run and the local directories it maps to.
class TFolderitem
{
public:
    void clonefolderentry(int row);

    qint32 id = 0;
    QString downloadpath;
    bool uploadable = false;
    QString uploadpattern;
    QString uploadpath;
};

// One file to download or upload. A listing can name millions: the item holds
// its own name and shares everything its folder's files have in common, so a
// queued file costs little more than its name.
class TFileItem
{
public:
    qint64 filesize = 0;
    QString remotepath;          // device directory prefix sent before the file name, shared by a folder's files
    QString filename;
    QString localfolder;         // the mirror folder the file goes into, with its "/", shared by a folder's files
    QString localuploadfilename; // full local path of the file to upload (uploads only)
    qint32 folderid = 0;
    bool needsdownload = false;  // set by the run's plan: missing, of another length, or listed as empty
    bool listedagain = false;    // set by the run's plan: an earlier listing named the same local file
    bool localabsent = false;    // set by the run's plan: nothing stood at the local path
    // Stored unverified earlier in this run, and fetched again to be checked
    // now that the device has shown that it gives true digests.
    bool recheck = false;

    // Full local path of the mirrored copy.
    QString localdownloadfilename() const { return localfolder + filename; }
};

// Queues: position 0 is the head; removing an item destroys it.
using TFolderList = std::deque<std::unique_ptr<TFolderitem>>;
using TFileList = std::deque<TFileItem>;

// Thrown when explore mode would overlay a table row onto a folder number the
// list does not hold (maxexplore below the highest id in the table).
struct FolderListError
{
    QString message;
};

// The run's folder list: the 15 table folders, or in explore mode every folder
// number 0..maxexplore with the table's folders at their usual places. Local
// directories are joined with the target folder and normalised.
TFolderList buildfolderlist(bool explore, int maxexplore, const QString &targetfolder);

// A local directory path with "/" separators, no doubled separator anywhere,
// and exactly one trailing "/". Backslashes count as separators.
QString normalizepath(const QString &text);

TFolderitem *findfolderitem(const TFolderList &folderlist, qint32 id);

// The local directory of folder id, or "/error/<id>/" when the run has no such folder.
QString folderpathbyid(const TFolderList &folderlist, qint32 id);

// The device path of a folder of the table ("/eTablet/var/ebook/"), or an empty text.
QString devicefoldername(qint32 id);
