// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "runprogress.h"
#include "runstats.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

// The words both front ends use for a run's figures.

// "1.2/4.5 MB", or "500.0 kB/1.0 MB" when the units differ.
QString bytesfraction(qint64 part, qint64 whole);

// "45 s", "12:05", "1:02:03".
QString durationtext(double seconds);

// What a run does, for a status line: "List /eTablet/", "Down a.pdf", "Up b.mp3",
// "Connecting to 169.254.2.1", "Waiting for the device: vellumsync-cli (process 12) is talking to it".
QString activitytext(const RunProgress &progress);

// Where a run stands against its plan: "3/10 files", "1.2/4.5 MB", "12 s left";
// none until every folder is listed, and when there is nothing to fetch.
QStringList overallprogressparts(const RunProgress &progress);
// The same in one text: "3/10 files, 1.2/4.5 MB, 12 s left".
QString overallprogress(const RunProgress &progress);

// What a run did, for a status line or a notification, in the summary's words
// and without the counts of nothing: "3 downloaded (6.0 kB), 10 already here";
// a dry run's plan: "3 to download (6.0 kB), 10 already here". Without bytes:
// "3 downloaded, 10 already here".
QString runcounts(const RunStats &stats, bool withbytes = true);
