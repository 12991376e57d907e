#pragma once

#include "filerecord.h"

#include <QString>
#include <QtGlobal>

// What the mirror engine needs of its front end. The window implements it with
// its widgets, the command-line front end with a terminal, tests with a
// recorder; the engine never sees any of them. Text that came from the device
// or the disk has been made printable before it gets here.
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

    virtual void setStatus(const QString &text) = 0;

    virtual void setProgressMaximum(qint64 maximum) = 0;
    virtual void setProgressPosition(qint64 position) = 0;
    virtual void addProgress(qint64 delta) = 0;

    // One listed file, or one upload, has been dealt with. logline is what the
    // log says about it (empty for a file present or listed again); a view
    // with no use for the record shows just that line.
    virtual void fileDone(const FileRecord &record, const QString &logline)
    {
        if (logline.isEmpty())
            return;
        if (record.outcome == FileRecord::Outcome::Failed || record.outcome == FileRecord::Outcome::Refused)
            appendError(logline);
        else
            appendLog(logline);
    }

    // Whether fileDone() is wanted also for files that need no log line (present,
    // listed again): a run of thousands of such files spares the records
    // otherwise.
    virtual bool wantsQuietRecords() const { return false; }

    // The run's last log line: how it ended and what it did.
    virtual void appendSummary(const QString &line) { appendLog(line); }

    virtual void enableStart(bool enabled) = 0;

    // A failure that stops a run before it starts (the window shows a message box).
    virtual void showError(const QString &message) = 0;
};
