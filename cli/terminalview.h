// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "runview.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>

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
        bool logtostderr = false; // standard output carries something else (the report)
        bool keeprecords = false; // keep the run's file records for its report
    };

    explicit TerminalView(const Options &options);

    void runStarted(const RunStart &start) override;
    // The progress line says what the run is doing from its progress records.
    void runProgress(const RunProgress &progress) override;
    void fileDone(const FileRecord &record) override;
    // The summary is shown even with --quiet.
    void runEnded(const RunEnd &end) override;
    void logLine(const LogLine &line) override;
    bool wantsQuietRecords() const override { return options.keeprecords; }
    void clearProgress();

    // The program's own lines, between the run's: on standard output, and on
    // standard error for something that went wrong.
    void appendLog(const QString &line);
    void appendError(const QString &line);
    // Something went wrong that is the program's own business, not a run's
    // (a report that cannot be written): said with the program's name.
    void showError(const QString &message);

    // A log line said between runs: it goes out at once, since nothing may follow it for a long time.
    void appendNotice(const QString &line);

    // A line that stands on the terminal like the progress line (waiting for
    // the device, watching it), when the progress line is shown at all.
    bool showsStatusLine() const { return options.progress && !options.quiet; }
    void showStatusLine(const QString &text);

    // The file records of the latest run, when kept.
    const QList<FileRecord> &records() const { return runrecords; }

private:
    void print(QTextStream &stream, const QString &line);
    void drawProgress();

    Options options;
    QTextStream out;
    QTextStream err;
    bool outisterminal;
    RunProgress progress;
    bool runshown = false;       // a run's progress may be drawn: it has started and not ended
    bool inrun = false;          // between a run's first record and its last
    QElapsedTimer redrawclock;
    bool progressshown = false;
    QList<FileRecord> runrecords;
};
