// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "clioptions.h"
#include "desktopnotifier.h"
#include "devicewatch.h"
#include "heldrunview.h"
#include "mirrorrun.h"
#include "runoutcome.h"
#include "runview.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

class TerminalView;
struct RunStats;

// The command line's runs: one run; one run once the device answers (--wait);
// or a run each time the device appears, until a signal ends the program
// (--watch). The waiting and watching is the device watch's; this says what it
// does on the terminal: a status line while it waits, notices between runs,
// each run's report, a desktop notification after each watched run, and the
// program's exit status.
class MirrorLoop : public QObject
{
    Q_OBJECT

public:
    MirrorLoop(const CliOptions &options, TerminalView &view, QObject *parent = nullptr);

    // Starts the first run. False when no run could be started at all (the view has said why).
    bool start();
    // SIGINT, SIGTERM or SIGHUP: abandons the run going on, or ends the wait
    // or the watch, and then the program.
    void interrupt(int signalnumber);

signals:
    // All is over: the program ends with this status.
    void finished(int exitstatus);

private:
    bool waits() const { return options.wait || options.watch; }
    void runended(RunOutcome outcome);
    void tryfailed();
    void waitended(bool watching);
    void drawwaiting();
    QString endingwords() const;
    bool report(RunOutcome outcome, int status, const RunStats &stats, const QDateTime &start);
    void finish(int status);

    const CliOptions options;
    TerminalView &view;
    HeldRunView held;
    MirrorRun run;
    DeviceWatch watch;
    DesktopNotifier notifier;
    bool ended = false;
    int endingsignal = 0;
    QDateTime runstart;
    QTimer statustimer;      // redraws the waiting line on a terminal
};
