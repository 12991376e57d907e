// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "filerecord.h"
#include "runoutcome.h"
#include "runprogress.h"
#include "runstats.h"

#include <QString>
#include <QtGlobal>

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

// What the mirror engine needs of its front end. The window implements it with
// its widgets, the command-line front end with a terminal, tests with a
// recorder; the engine never sees any of them. Text that came from the device
// or the disk has been made printable before it gets here; records carry the
// outside's text as it is, and a view shows it through printable().
class RunView
{
public:
    virtual ~RunView() = default;

    // The log: one call, one line. A run empties it when it starts.
    virtual void appendLog(const QString &line) = 0;
    virtual void clearLog() = 0;
    // A log line that says something went wrong; front ends that filter
    // their output keep these.
    virtual void appendError(const QString &line) { appendLog(line); }
    // A log line for those who look closely (socket states, the device's raw
    // upload replies); the window's log shows it like any other.
    virtual void appendDetail(const QString &line) { appendLog(line); }
    // Bracket a burst of log lines (a listing with Debug checked) so that the
    // view can repaint once at the end.
    virtual void suspendLogRepaint() = 0;
    virtual void resumeLogRepaint() = 0;

    // The status line and the bar of the transfer under way.
    virtual void setStatus(const QString &text) = 0;
    virtual void setProgressMaximum(qint64 maximum) = 0;
    virtual void setProgressPosition(qint64 position) = 0;
    virtual void addProgress(qint64 delta) = 0;

    // One listed file, or one upload, has been dealt with. By default the log
    // gets its line (none for a file present or listed again).
    virtual void fileDone(const FileRecord &record)
    {
        const QString line = filerecordline(record);
        if (line.isEmpty())
            return;
        if (record.outcome == FileRecord::Outcome::Failed || record.outcome == FileRecord::Outcome::Refused)
            appendError(line);
        else
            appendLog(line);
    }

    // Whether fileDone() is wanted also for files that need no log line (present,
    // listed again): a run of thousands of such files spares the records
    // otherwise.
    virtual bool wantsQuietRecords() const { return false; }

    // The whole run's progress, a few times a second and whenever its activity changes.
    virtual void runProgress(const RunProgress &) { }

    // The run has ended; by default the log's last line is its summary.
    virtual void runEnded(const RunEnd &end) { appendLog(end.summaryline()); }

    virtual void enableStart(bool enabled) = 0;

    // A failure that stops a run before it starts (the window shows a message box).
    virtual void showError(const QString &message) = 0;
};
