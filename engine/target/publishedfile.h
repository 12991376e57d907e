// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// Whose path a small file is published at; it decides what may stand there.
enum class PublishAt {
    // A path the user named (the settings file, a report): a symbolic link is
    // followed to the file it names, a dangling one included; a FIFO, a
    // terminal or another character device is written in place, never
    // replaced; a folder, a block device or a socket is refused, and so is a
    // file the user may not write (or one read-only for all): never replaced.
    UserPath,
    // A file of the tool's own inside the target folder (the digest cache,
    // log.txt): only a regular file, or nothing, may stand there; a symbolic
    // link or anything else is refused, never written through or replaced.
    ToolFile,
};

struct PublishResult
{
    int error = 0;        // the system's error number; 0 when the file was published
    QString reason;       // why not, in words ("No space left on device"); empty when published
    bool inplace = false; // written into what stands at the path (a FIFO, a terminal) instead of replacing it

    bool ok() const { return error == 0; }
};

// Publishes data as the whole content of the file at path. A regular file, or
// none, is replaced only after data has gone whole into a temporary file
// beside it, been flushed to the disk and closed without error: a full disk, at
// write, flush or close, keeps the old file as it was and leaves no temporary
// one. The new file keeps the old one's permissions (and, for root, its owner).
// A user's file in a folder that takes no new file from that user is
// rewritten in place instead, its room reserved before a byte changes.
PublishResult publishfile(const QString &path, const QByteArray &data, PublishAt where);
// The same for a path given as the file system's bytes.
PublishResult publishfile(const QByteArray &encodedpath, const QByteArray &data, PublishAt where);

// Whether a path the user named (PublishAt::UserPath) can take a file, as far
// as can be known before anything is written: ok, or why not.
PublishResult publishable(const QString &path);
