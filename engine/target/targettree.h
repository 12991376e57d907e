// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "filedescriptor.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

// The target folder as a run writes into it. Every folder below the target is
// reached one name at a time from the target's own descriptor, never through
// a symbolic link, so that nothing a run makes, replaces or removes can land
// outside the target: a link, or a file, where a folder should be is refused
// with a reason. The target itself is the user's path and may be a link.
// Mount points inside the target are folders like any other.
//
// Downloads are staged in the tool's own folder, TARGET/.vellumsync/tmp/,
// where no name the device lists can reach, so a device file is never
// mistaken for a temporary one. The run's lock keeps other runs out of it.
class TargetTree
{
public:
    // A folder reached below the target, or why it could not be.
    struct Folder
    {
        FileDescriptor fd; // an O_PATH descriptor of the folder
        int error = 0;     // the system's error number when it could not be reached
        QString reason;    // the same in words, naming the folder
        bool stageable = false; // on the staging folder's mount: a file staged there is moved in by a rename
        FileDescriptor at; // when a folder could not be made: the folder it was to be made in

        bool ok() const { return fd.valid(); }
    };

    TargetTree() = default;
    TargetTree(const TargetTree &) = delete;
    TargetTree &operator=(const TargetTree &) = delete;

    // Opens the target folder, which must be there, and the staging folder,
    // made below it when missing (never through a link), and removes the
    // staged files an interrupted run left there. The caller holds the
    // target's lock. False (see error() and message()) when the target or the
    // tool's folder cannot take files.
    bool open(const QString &targetfolder);
    void close();
    bool isopen() const { return root.valid(); }

    int error() const { return failure; }
    // After a failed open(): the sentence that ends the run.
    const QString &message() const { return failuremessage; }
    // Staged files of interrupted runs that open() removed.
    int stalefiles() const { return stale; }

    // The target, normalised, with its "/".
    const QString &rootpath() const { return rootname; }
    int rootfd() const { return root.get(); }
    int stagingfd() const { return staging.get(); }
    QString stagingpath() const;

    // The folder at path, which lies below rootpath() and ends in "/", made
    // with every missing folder on the way when make is set.
    Folder folder(const QString &path, bool make);
    // Whether the open folder fd is still the one at path: reached anew from
    // the target, one name at a time, it is the same folder (device and inode).
    bool stillat(int fd, const QString &path);
    // Forgets the folder reached last: what stands at its path may have changed.
    void forget();

    // Whether a failure to write with this error number (a full or read-only
    // file system) in the open folder fd is one of the target's own file
    // system, where the staging folder is: then no file can be stored at all.
    bool ownfilesystem(int fd, int error) const;
    // Which file system below the target such a failure is of: the mount for
    // a read-only one, the device for a full one; empty when unknown.
    static QString filesystemkey(int fd, int error);
    // The keys of the open folder fd, to look up a failure found before.
    static QStringList filesystemkeys(int fd);

private:
    // Which mount a folder is on: its mount id, or its device where the kernel does not tell.
    struct Mount
    {
        quint64 id = 0;
        bool known = false;
        friend bool operator==(const Mount &a, const Mount &b) { return a.known && b.known && a.id == b.id; }
    };
    static Mount mountof(int fd);

    FileDescriptor root;
    FileDescriptor staging;
    Mount stagingmount;
    QString rootname;
    int failure = 0;
    QString failuremessage;
    int stale = 0;
    // The folder reached last: the next one is mostly the same or below it.
    QString lastpath;
    FileDescriptor lastfd;
    bool laststageable = false;
};

// The folder relative (names separated by "/") below the open folder from,
// whose path is frompath (ending in "/"), reached and made as TargetTree does.
TargetTree::Folder walkfolder(int from, const QString &frompath, QStringView relative, bool make);

// Whether the last failure of a write, with this error number, means that no
// file can be stored on that file system at all: it is full or read-only.
bool filesystemcannottakefiles(int errornumber);

// A fresh descriptor of the same open file, or -1.
int duplicate(int fd);

// The names of staged files: ".vellumsync-", 12 random hexadecimal digits,
// ".part". The name does not grow with the file's, so a name just short of
// the file system's limit still works.
QByteArray stagedfilename();
bool isstagedfilename(QByteArrayView name);
