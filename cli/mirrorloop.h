#pragma once

#include "clioptions.h"
#include "mirrorrun.h"
#include "presenceprobe.h"
#include "runoutcome.h"
#include "runview.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class TerminalView;
struct RunStats;

// The command line's runs: one run; one run once the device answers (--wait);
// or a run each time the device appears, until a signal ends the program
// (--watch). While it waits, a run is started every interval: one that ends
// before the device greeted it, because the device could not be reached, is a
// failed attempt, shown as a status line instead of its log. Never more than
// one run at a time.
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
    enum class Phase {
        Attempting, // a run has started; the device has not greeted it yet
        Running,    // the device greeted the run, or nothing waits for it
        Pausing,    // between two attempts
        Watching,   // after a run: checking that the device is still there
        Ended,
    };

    bool waits() const { return options.wait || options.watch; }
    bool beginwait();
    bool startattempt();
    void runended(RunOutcome outcome);
    void attemptfailed();
    void waitlimitreached();
    void waitended();
    void watchdevice(bool runfailed);
    void probe();
    void probed(bool present, const QString &reason);
    void retry();
    void drawwaiting();
    QString failurereason() const;
    QString endingwords() const;
    bool report(RunOutcome outcome, int status, const RunStats &stats, const QDateTime &start);
    void finish(int status);

    const CliOptions options;
    TerminalView &view;
    MirrorRun run;
    PresenceProbe presence;
    Phase phase = Phase::Running;
    int endingsignal = 0;
    QDateTime runstart;

    // The wait under way.
    QElapsedTimer waitclock;
    QDateTime waitstart;
    RunEnd lastfailure;      // how the last failed attempt ended
    int failedattempts = 0;
    bool limitreached = false;
    QTimer attempttimer;     // the next attempt
    QTimer waitlimit;        // --wait=SECONDS
    QTimer statustimer;      // redraws the waiting line on a terminal

    // Watching the device after a run.
    QTimer probetimer;
    QTimer retrytimer;       // --retry-after, once a run failed
    QString lastseen;        // when the device last answered a check
    int failedchecks = 0;    // in a row
};
