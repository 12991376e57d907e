// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "filerecord.h"
#include "runoptions.h"
#include "runoutcome.h"
#include "runstats.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

// One run as its report tells it: what it was told, how it ended, and what
// became of each file.
struct RunReport
{
    QDateTime start;
    QDateTime end;
    QString settingsfile;
    RunOptions options;
    RunOutcome outcome = RunOutcome::Completed;
    int exitstatus = 0;
    RunStats stats;
    QList<FileRecord> records;
};

// The report as a JSON object; the README's "The run report" lists its fields.
QJsonObject reportjson(const RunReport &report);

// How a run ended, as the report names it: "completed", "connect-failed" ...
QString outcomeword(RunOutcome outcome);

// "2024-05-01T14:03:07+02:00": local time with its offset, also when that is 0.
QString isotime(const QDateTime &time);

// Whether a report at path goes out through standard output itself: "-", or a
// path that names what standard output is open on (/dev/stdout, or the file
// it is redirected into). The log then goes to standard error.
bool reportgoestostdout(const QString &path);

// Writes the report, indented, to path: a regular file (or none) is replaced
// whole or not at all; a FIFO or a terminal is written in place; a link is
// followed. With "-" it goes to standard output as one line; to a path that
// names standard output, through it. Returns what went wrong (the file there
// is then as it was), or an empty text.
QString writereport(const QString &path, const RunReport &report);
