// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "runoutcome.h"

#include <QString>
#include <QtGlobal>

// What a run did, for its summary line and the front ends' progress. Every
// listed file ends in exactly one of downloaded, present, listed again,
// refused and failed, so those add up to fileslisted once the run is through.
struct RunStats
{
    int folderslisted = 0;
    int listingfaults = 0;   // listings that were malformed or longer than announced
    int fileslisted = 0;     // every file the listings named, refused ones included

    int downloaded = 0;      // fetched and stored
    qint64 downloadedbytes = 0;
    int verified = 0;        // of those, files whose bytes had the MD5 digest the device gave
    int unverified = 0;      // of those, files whose bytes missed the device's digest twice alike, before it gave a true one
    int present = 0;         // a local copy of the listed length was there already
    int listedagain = 0;     // named again by an enclosing folder's listing
    int refused = 0;         // names or folders the run would not use
    int failed = 0;          // downloads that went wrong
    int gone = 0;            // mirrored files no listing named any more
    int versionskept = 0;    // earlier copies moved to versions/ before they were replaced

    // The plan, known once every folder is listed: what is to be requested.
    bool planned = false;
    int tofetch = 0;         // files to request, those listed as empty among them
    qint64 tofetchbytes = 0; // their listed bytes
    int tocheck = 0;         // listed as empty, with an empty copy here: requested, and mostly found the same
    int requested = 0;       // files requested so far

    int uploadsoffered = 0;  // upload candidates (a dry run: what it would upload)
    int uploaded = 0;        // the device confirmed it has the file
    int unconfirmed = 0;     // sent whole, but the device did not confirm it: silent, or in words not known to say yes
    qint64 uploadedbytes = 0; // of confirmed uploads
    qint64 unconfirmedbytes = 0;
    int uploadsrefused = 0;  // the device would not take the file
    int uploadsfailed = 0;

    // The device's conversation, where it strayed: frames that answered
    // nothing asked, and data bytes that belonged to no transfer. Neither
    // ever became part of a file.
    int unasked = 0;
    qint64 straybytes = 0;

    qint64 elapsedms = 0;
    bool dryrun = false;

    // Nothing refused or failed.
    bool clean() const;
    // The run's last log line: how it ended, what is on the device, what came
    // in, what was already here and what failed, leaving out what did not happen.
    QString summaryline(RunOutcome outcome) const;
};

// "1.5 MB": bytes in decimal units.
QString bytestext(qint64 bytes);

// Why a run ended, in a few words: "could not connect", "the device stopped answering" ...
QString outcomephrase(RunOutcome outcome);
