#pragma once

#include "runview.h"

#include <QElapsedTimer>
#include <QString>
#include <QTextStream>

#include <functional>

struct RunStats;

// The run view of the command line: log lines on standard output, and a live
// progress line on standard error when that is a terminal.
class TerminalView : public RunView
{
public:
    struct Options
    {
        bool quiet = false;
        bool progress = false; // draw the progress line
    };

    explicit TerminalView(const Options &options);

    // Where the progress line finds the run's counts.
    void setStatsSource(std::function<const RunStats &()> source) { statssource = std::move(source); }

    void appendLog(const QString &line) override;
    void appendError(const QString &line) override;
    void clearLog() override { }
    void suspendLogRepaint() override { }
    void resumeLogRepaint() override { }
    void setStatus(const QString &text) override;
    void setProgressMaximum(qint64 maximum) override;
    void setProgressPosition(qint64 position) override;
    void addProgress(qint64 delta) override;
    void enableStart(bool) override { }
    void showError(const QString &message) override;

    // Prints a line that is shown even with --quiet (the summary).
    void printAlways(const QString &line);
    void clearProgress();

private:
    void print(const QString &line);
    void drawProgress(bool force = false);

    Options options;
    QTextStream out;
    QTextStream err;
    std::function<const RunStats &()> statssource;
    QString status;
    qint64 maximum = 0;
    qint64 position = 0;
    qint64 transferred = 0; // bytes moved in this run, for the rate
    QElapsedTimer clock;
    qint64 lastdraw = -1;
    bool progressshown = false;
};
