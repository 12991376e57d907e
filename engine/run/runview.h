// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "filerecord.h"
#include "runoptions.h"
#include "runoutcome.h"
#include "runprogress.h"
#include "runstats.h"

#include <QString>
#include <QtGlobal>

// A run has begun: the options it runs with (the device it connects to, the
// target it writes into), and the folder a run with Debug made for its output.
struct RunStart
{
    RunOptions options;
    QString debugfolder; // empty when none was made
};

// One line of the run's log, and what kind of line it is.
struct LogLine
{
    enum class Kind {
        Plain,
        Error,  // something went wrong; front ends that filter their output keep these
        Detail, // for those who look closely: socket states, the device's raw upload replies
    };

    QString text;
    Kind kind = Kind::Plain;

    static LogLine plain(const QString &text) { return {text, Kind::Plain}; }
    static LogLine error(const QString &text) { return {text, Kind::Error}; }
    static LogLine detail(const QString &text) { return {text, Kind::Detail}; }
};

// How a run ended, with its counts: the last record a run hands its view.
struct RunEnd
{
    RunOutcome outcome = RunOutcome::Completed;
    RunStats stats;
    QString failure; // what ended a failed run, as the log said it
    QString cause;   // the same in a few words, without "Connect failed: " and the like
    QString hint;    // what to try, for a failed connect

    // The run's last log line: how it ended and what it did.
    QString summaryline() const { return stats.summaryline(outcome); }
};

// What the mirror engine hands its front end: records, in order. A run's
// records begin with runStarted() and end with runEnded(); a run that cannot
// start at all (its options make no folder list) says why in one error line,
// and MirrorRun::startrun() returns false. The window implements it with its
// widgets, the command-line front end with a terminal, tests with a
// recorder; the engine never sees any of them. Text that came from the device
// or the disk has been made printable in log lines; records carry the
// outside's text as it is, and a view shows it through printable().
class RunView
{
public:
    virtual ~RunView() = default;

    // A run begins: a view that shows one run's log empties it here.
    virtual void runStarted(const RunStart &) { }

    // Where the run stands, a few times a second, whenever its activity
    // changes, and when a transfer is whole.
    virtual void runProgress(const RunProgress &) { }

    // One listed file, or one upload, has been dealt with. By default the log
    // gets its line (none for a file present or listed again).
    virtual void fileDone(const FileRecord &record)
    {
        const QString line = filerecordline(record);
        if (line.isEmpty())
            return;
        const bool wrong = record.outcome == FileRecord::Outcome::Failed || record.outcome == FileRecord::Outcome::Refused;
        logLine(wrong ? LogLine::error(line) : LogLine::plain(line));
    }

    // The run has ended; by default the log's last line is its summary.
    virtual void runEnded(const RunEnd &end) { logLine(LogLine::plain(end.summaryline())); }

    // One line of the log.
    virtual void logLine(const LogLine &line) = 0;

    // Whether fileDone() is wanted also for files that need no log line (present,
    // listed again): a run of thousands of such files spares the records
    // otherwise.
    virtual bool wantsQuietRecords() const { return false; }
};
