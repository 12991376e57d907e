#pragma once

#include <QString>
#include <QtGlobal>

// What the mirror engine needs of its front end. The window implements it with
// its widgets, the command-line front end with a terminal; the engine never
// sees either.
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
    // Bracket a burst of log lines (a listing with Debug checked) so that the
    // view can repaint once at the end.
    virtual void suspendLogRepaint() = 0;
    virtual void resumeLogRepaint() = 0;

    virtual void setStatus(const QString &text) = 0;

    virtual void setProgressMaximum(qint64 maximum) = 0;
    virtual void setProgressPosition(qint64 position) = 0;
    virtual void addProgress(qint64 delta) = 0;

    // The run's options, read when the engine needs them.
    virtual bool debugChecked() const = 0;
    virtual bool uploadChecked() const = 0;
    virtual bool exploreChecked() const = 0;
    virtual QString targetFolder() const = 0;

    virtual void enableStart(bool enabled) = 0;

    // A failure that stops a run before it starts (the window shows a message box).
    virtual void showError(const QString &message) = 0;
};
