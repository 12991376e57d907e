// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>

// What became of one listed file, or of one file offered for upload: one per
// item, handed to the front ends, which word it their own way (the log line
// the window shows is filerecordline()).
struct FileRecord
{
    enum class Direction { Download, Upload };
    enum class Outcome {
        Downloaded,  // fetched and stored (an empty file listed as empty counts too)
        Present,     // a local copy of the listed length was there already
        ListedAgain, // an enclosing folder's listing named the same file again
        Refused,     // its name or folder was not safe to use, or the device would not take the upload
        Failed,      // the transfer went wrong; reason says how
        Uploaded,    // the device confirmed it has the file
        Unconfirmed, // sent whole, but the device said nothing within the grace
        Gone,        // in the mirror, but no listing named it: not on the device any more
        // A dry run's plan: what a real run would do.
        WouldDownload,
        ToCheck,     // listed as empty, with an empty copy here: a real run asks, and the device's reply decides
        WouldUpload,
    };

    Direction direction = Direction::Download;
    Outcome outcome = Outcome::Downloaded;
    qint32 folderid = 0;
    QString name;         // the file's name as its listing gave it (with its folder, for a refused one)
    QString devicepath;   // the file on the device, as far as the listing says
    QString localpath;    // the mirrored copy, or the upload's source
    QString mirrorpath;   // the same below the target folder ("download/eTablet/..."), as both front ends show it
    qint64 listedsize = 0; // as listed (download, -1 when the listing gave no usable size) or found on disk (upload)
    qint64 bytes = 0;     // bytes moved
    bool verified = false; // downloaded, and its bytes had the MD5 digest the device gave
    // Downloaded, though its bytes missed the device's digest twice alike: a
    // device that has never given a true digest may give something else there.
    bool unverified = false;
    QString reason;       // why it was refused or failed, or why it is fetched on every run
    QString devicewords;  // an upload the device refused or did not store: its words, printable
    QString versionpath;  // where the copy it replaced was kept, if any
    bool namedbefore = false; // gone, and named so by an earlier run: counted, not shown again
};

// The word a record's outcome goes by in reports: "downloaded", "present", ...
QString outcomename(FileRecord::Outcome outcome);

// The log line for a record, as both front ends show it; empty for the
// records that need none (present, listed again, a gone file named by an
// earlier run, an empty file a dry run would only ask about).
QString filerecordline(const FileRecord &record);
