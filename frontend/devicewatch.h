// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "presenceprobe.h"
#include "runoptions.h"
#include "runoutcome.h"
#include "runview.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class HeldRunView;
class MirrorRun;

// How a front end waits for the device, and watches it.
struct WatchOptions
{
    RunOptions run;
    // After each run, watch the device: when it has gone away and come back,
    // run again. Without it the watch ends with the first run the device greets.
    bool watch = false;
    int intervalms = 2000;      // between two tries, and between two checks while watching
    int waitlimitms = 0;        // the longest wait for a run, without watch; 0: as long as it takes
    int retryafterms = 300000;  // a failed run is run again this long after it ended, at the latest
};

// Waiting for the device and watching it, for both front ends. While it
// waits, a run is tried every interval: a try that ends before the device
// greeted it, because the device could not be reached, is a failed try, and
// the held view drops its lines. A run the device greets goes on as any run.
// After a run, with watch, a gentle check every interval sees whether the
// device is still there; two failed checks in a row mean it has gone, and the
// wait begins again. A run that failed is run again when the device has gone
// and come back, or retryafterms after it ended; never at once. Never more
// than one run at a time. The front end words what happens from the signals.
class DeviceWatch : public QObject
{
    Q_OBJECT

public:
    enum class Phase {
        Idle,     // neither waiting nor watching
        Trying,   // a run has started; the device has not greeted it yet
        Running,  // the device greeted the run
        Pausing,  // between two tries
        Watching, // after a run: checking that the device is still there
    };

    // run must talk to view: the watch holds a try's lines there.
    DeviceWatch(MirrorRun &run, HeldRunView &view, QObject *parent = nullptr);

    // Begins to wait, with a first try at once. False when no run could be
    // started at all (the view has said why), or the watch is on already.
    bool start(const WatchOptions &options);
    // Ends the wait or the watch: a run going on is abandoned with reason,
    // and its end comes as usual; otherwise waitEnded() comes at once.
    void stop(const QString &reason);

    Phase phase() const { return state; }
    bool isActive() const { return state != Phase::Idle; }
    const WatchOptions &options() const { return watchoptions; }

    // The wait under way: its start, its tries that failed and the last of them.
    QDateTime waitStart() const { return waitstart; }
    qint64 waitedms() const { return waitclock.isValid() ? waitclock.elapsed() : 0; }
    int failedTries() const { return failedtries; }
    const RunEnd &lastFailure() const { return lastfailure; }
    // What stopped the last try, in a few words: "Data connection: Connection refused".
    QString failureReason() const;
    // Who was talking to the device while the try under way waited its turn; empty when none was.
    QString busyWith() const { return busywith; }
    // When the device last answered a check while watching: "14:02:51".
    QString lastSeen() const { return lastseen; }

signals:
    // A try is about to start its run.
    void tryStarting();
    // The try found another process talking to the device (holder names it),
    // and waits its turn; the wait's limit still applies.
    void deviceBusy(const QString &holder);
    // A try found no device; the next one comes after the interval.
    void tryFailed();
    // A run the device greeted has ended (or one that something other than the
    // device answered). With watch, watching() follows unless the watch was stopped.
    void runEnded(RunOutcome outcome);
    // The wait ended without a run, or the watch ended between runs: stopped,
    // or the wait's limit passed. watching: it ended while watching the device.
    void waitEnded(bool watching);
    // After a run: the checks begin. runfailed: it is run again when the
    // device comes back, or retryafterms from now.
    void watching(bool runfailed);
    // A check while watching, as long as the device has not gone.
    void checked(bool present);
    // Two checks in a row failed; the wait begins again.
    void gone(const QString &reason);
    // retryafterms have passed since a failed run; the wait begins again.
    void retrying();
    // A try could not be started at all (the view has said why); the watch has ended.
    void cannotStart();

private:
    bool beginwait();
    bool starttry();
    void runfinished(RunOutcome outcome);
    void tryfailed();
    void waitlimitreached();
    void endwait();
    void startwatching(bool runfailed);
    void probe();
    void probed(bool present, const QString &reason);
    void retry();
    void stoptimers();

    MirrorRun &run;
    HeldRunView &view;
    PresenceProbe presence;
    WatchOptions watchoptions;
    Phase state = Phase::Idle;
    bool stopping = false;   // stop() was asked: no more tries, no watching

    QElapsedTimer waitclock;
    QDateTime waitstart;
    RunEnd lastfailure;
    int failedtries = 0;
    bool limitreached = false;
    QTimer trytimer;         // the next try
    QTimer waitlimit;
    QTimer probetimer;
    QTimer retrytimer;
    QString lastseen;
    int failedchecks = 0;    // in a row
    QString busywith;        // the process the try under way waits for
};
