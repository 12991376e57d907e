#pragma once

#include "runview.h"

#include <QElapsedTimer>
#include <QString>
#include <QTextStream>

class MirrorRun;

// The run view of the command line: log lines on standard output, lines that
// say something went wrong on standard error, and a live progress line on
// standard error when that is a terminal.
class TerminalView : public RunView
{
public:
    struct Options
    {
        bool quiet = false;    // errors only; the summary is printed by the caller
        bool verbose = false;  // also the detail lines
        bool progress = false; // draw the progress line
        QString targetfolder;  // "Downloaded:" lines name files relative to it
    };

    explicit TerminalView(const Options &options);

    // The run whose counts the progress line shows, and which draws it only while it runs.
    void watch(const MirrorRun &run) { watched = &run; }

    void appendLog(const QString &line) override;
    void appendError(const QString &line) override;
    void appendDetail(const QString &line) override;
    void clearLog() override { }
    void suspendLogRepaint() override { }
    void resumeLogRepaint() override { }
    void setStatus(const QString &text) override;
    void setProgressMaximum(qint64 maximum) override;
    void setProgressPosition(qint64 position) override;
    void addProgress(qint64 delta) override;
    void fileDone(const FileRecord &record, const QString &logline) override;
    void enableStart(bool) override { }
    void showError(const QString &message) override;

    // A line on standard output that is shown even with --quiet (the summary).
    void appendSummary(const QString &line) override;
    void clearProgress();

private:
    void print(QTextStream &stream, const QString &line);
    void drawProgress();
    QString relativepath(const QString &localpath) const;

    Options options;
    QTextStream out;
    QTextStream err;
    bool outisterminal;
    mutable QString normalizedtarget;
    const MirrorRun *watched = nullptr;
    QString status;
    qint64 maximum = 0;
    qint64 position = 0;
    QElapsedTimer downloadclock; // from the first planned download on, for the overall rate
    QElapsedTimer redrawclock;
    bool progressshown = false;
};
