#pragma once

#include <QString>
#include <QtGlobal>

// What a run did, for its summary line.
struct RunStats
{
    int folderslisted = 0;
    int fileslisted = 0;
    int downloaded = 0;
    qint64 downloadedbytes = 0;
    int skipped = 0;      // already present with the listed length
    int uploaded = 0;     // the device confirmed it has the file
    qint64 uploadedbytes = 0;
    int unconfirmed = 0;  // sent whole, but the device said nothing within the grace
    int refused = 0;      // names or folders the run would not accept
    int failed = 0;       // transfers or listings that went wrong
    int planned = 0;      // a dry run: files it would download
    qint64 plannedbytes = 0;
    int plannedupload = 0;
    qint64 elapsedms = 0;
    bool dryrun = false;

    bool clean() const { return refused == 0 && failed == 0; }
    QString summaryline() const;
};
