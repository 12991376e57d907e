#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Everything a run is told when it starts. The front end reads its controls,
// settings and options once and hands them over as a value: what the user
// changes during a run applies to the next one.
struct RunOptions
{
    // The device, as typed: ports stay text until the run checks them.
    QString address;
    QString commandport;
    QString dataport;

    QString targetfolder; // as typed; the mirror lands in its download/ folder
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

    // Seconds the device may make no progress while the run waits for it; 0 waits forever.
    int inactivityseconds = 60;
    // Seconds the device has to greet a new run, when shorter than the
    // inactivity limit (0: the inactivity limit applies). A front end that
    // tries again and again until the device is there keeps each try short.
    int greetingseconds = 0;
    // Milliseconds to wait for the device's receipt after an upload's last byte;
    // without one the upload counts as sent but not confirmed.
    int uploadgracems = 5000;
    // The longest listing the run accepts; a device announcing more is broken or
    // hostile. A listing of the whole device is a few MB, and a listed file
    // takes about five to eight times its listing's bytes in memory.
    qint64 maxlistingbytes = 32LL * 1024 * 1024;
};
