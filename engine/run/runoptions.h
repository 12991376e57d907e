// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <chrono>

// Everything a run is told when it starts, checked and typed: the front ends
// make it from the settings file and their own controls or options (the
// settings library's runoptionsfrom()), once per run. What the user changes
// during a run applies to the next one. The defaults here are the defaults of
// both front ends and of the settings file.
struct RunOptions
{
    using milliseconds = std::chrono::milliseconds;

    QString address = QStringLiteral("169.254.2.1");
    quint16 commandport = 20000;
    quint16 dataport = 20001;

    QString targetfolder; // the mirror lands in its download/ folder
    bool debug = false;   // log every listed file, dump XML listings, make the debug folder
    bool upload = false;  // offer music files from the upload folder to the device
    bool explore = false; // probe every folder number from 0 to maxexplore
    bool dryrun = false;  // list everything, transfer and create nothing
    int maxexplore = 255;

    // Before a download replaces a mirrored file, its old copy is moved to
    // TARGET/versions/<run start>/ under the same path; keepversionruns > 0
    // keeps only that many of the newest run folders there.
    bool keepversions = true;
    int keepversionruns = 0;
    // Files to download again even when their length matches: globs on the
    // path below the target ("download/eTablet/var/ebook/*.pdf"); a glob
    // without "/" is matched against the file name alone.
    QStringList refetch;

    // While another process talks to the device: wait its turn (true), or end at once as busy.
    bool waitfordevice = false;

    // How long the device may make no progress while the run waits for it; 0 waits forever.
    milliseconds inactivity{60000};
    // How long the device has to greet a new run, when shorter than the
    // inactivity limit (0: the inactivity limit applies). A front end that
    // tries again and again until the device is there keeps each try short.
    milliseconds greeting{0};
    // How long to wait for the device's receipt after an upload's last byte;
    // without one the upload counts as sent but not confirmed.
    milliseconds uploadgrace{5000};
    // The longest listing the run accepts; a device announcing more is broken or
    // hostile. A listing of the whole device is a few MB, and a listed file
    // takes about five to eight times its listing's bytes in memory.
    qint64 maxlistingbytes = 32LL * 1024 * 1024;

    // What the files a run's listings name may take in memory together, from
    // the first listing to the run's end: this many times maxlistingbytes.
    static constexpr int listingmemoryfactor = 8;
    qint64 listingmemorylimit() const { return maxlistingbytes * listingmemoryfactor; }
};
