// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicewatch.h"

#include "heldrunview.h"
#include "mirrorrun.h"

#include <QDir>

#include <chrono>

namespace {

// How long a device has to greet a try while a front end waits for it.
constexpr std::chrono::seconds greetingwhilewaiting(10);
// A check that the device is still there gives up after this long.
constexpr int probetimeoutms = 5000;
// Failed checks in a row that mean the device has gone: one alone may be a
// device busy closing the run's session, and would start the next run at once.
constexpr int checksforgone = 2;

QString clocktime()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

DeviceWatch::DeviceWatch(MirrorRun &run, HeldRunView &view, QObject *parent)
    : QObject(parent), run(run), view(view)
{
    // From the greeting on, the device is talking to the run: its lines are shown.
    connect(&run, &MirrorRun::deviceGreeted, this, [this] {
        if (state == Phase::Trying) {
            state = Phase::Running;
            waitlimit.stop();
            this->view.release();
        }
    });
    connect(&run, &MirrorRun::runFinished, this, &DeviceWatch::runfinished);
    // A try that finds another process talking to the device waits its turn: the device is there.
    connect(&run, &MirrorRun::deviceBusy, this, [this](const QString &holder) {
        if (state != Phase::Trying)
            return;
        busywith = holder;
        if (!holder.isEmpty())
            emit deviceBusy(holder);
    });
    for (QTimer *timer : {&trytimer, &waitlimit, &probetimer, &retrytimer})
        timer->setSingleShot(true);
    // The limit is a promise to the user: not a few per cent early, as coarse timers may be.
    waitlimit.setTimerType(Qt::PreciseTimer);
    connect(&trytimer, &QTimer::timeout, this, [this] {
        if (!starttry())
            emit cannotStart();
    });
    connect(&waitlimit, &QTimer::timeout, this, &DeviceWatch::waitlimitreached);
    connect(&probetimer, &QTimer::timeout, this, &DeviceWatch::probe);
    connect(&retrytimer, &QTimer::timeout, this, &DeviceWatch::retry);
    connect(&presence, &PresenceProbe::answered, this, &DeviceWatch::probed);
}

bool DeviceWatch::start(const WatchOptions &options)
{
    if (state != Phase::Idle)
        return false;
    watchoptions = options;
    stopping = false;
    return beginwait();
}

bool DeviceWatch::beginwait()
{
    waitclock.start();
    waitstart = QDateTime::currentDateTime();
    lastfailure = RunEnd{};
    failedtries = 0;
    limitreached = false;
    if (!watchoptions.watch && watchoptions.waitlimitms > 0)
        waitlimit.start(watchoptions.waitlimitms);
    return starttry();
}

bool DeviceWatch::starttry()
{
    view.hold();
    state = Phase::Trying;
    RunOptions attempt = watchoptions.run;
    // A device that swallows connections must not hold a try for the whole inactivity limit.
    attempt.greeting = greetingwhilewaiting;
    attempt.waitfordevice = true;
    busywith.clear();
    emit tryStarting();
    if (run.startrun(attempt))
        return true;
    // Nothing was tried: the options cannot make a folder list, and never will.
    view.release();
    stoptimers();
    state = Phase::Idle;
    return false;
}

void DeviceWatch::runfinished(RunOutcome outcome)
{
    if (state == Phase::Idle || state == Phase::Pausing || state == Phase::Watching)
        return;
    if (state == Phase::Trying) {
        // The device never greeted this run: a failed try, unless something
        // answered that is not the device.
        const bool ended = stopping || limitreached;
        if (ended || outcome == RunOutcome::ConnectFailed || outcome == RunOutcome::ConnectionLost
            || outcome == RunOutcome::Stalled) {
            view.drop();
            // With Debug each run makes a time-stamped folder at its start; a
            // try leaves its folder empty, and it goes with the try.
            if (!run.debugFolderName().isEmpty())
                QDir().rmdir(run.debugFolderName());
            if (ended) {
                endwait();
            } else {
                lastfailure = view.lastEnd();
                tryfailed();
            }
            return;
        }
        // Something answered, but not as the device does: that is said in full.
        view.release();
    }
    waitlimit.stop();
    state = Phase::Idle;
    emit runEnded(outcome);
    // The front end may have stopped the watch, or begun another, meanwhile.
    if (state != Phase::Idle || stopping || !watchoptions.watch)
        return;
    startwatching(outcome != RunOutcome::Completed);
}

void DeviceWatch::tryfailed()
{
    state = Phase::Pausing;
    ++failedtries;
    emit tryFailed();
    if (state == Phase::Pausing)
        trytimer.start(watchoptions.intervalms);
}

QString DeviceWatch::failureReason() const
{
    if (lastfailure.cause.isEmpty())
        return QStringLiteral("no answer yet");
    QString reason = lastfailure.cause;
    if (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    return reason;
}

void DeviceWatch::waitlimitreached()
{
    limitreached = true;
    if (state == Phase::Pausing) {
        trytimer.stop();
        endwait();
    } else if (state == Phase::Trying) {
        // Its lines are dropped; runfinished() ends the wait.
        run.abandonrun(QStringLiteral("The wait is over."));
    }
}

// The wait or the watch ends without a run: stopped, or the time allowed passed.
void DeviceWatch::endwait()
{
    const bool waswatching = state == Phase::Watching;
    stoptimers();
    presence.cancel();
    state = Phase::Idle;
    emit waitEnded(waswatching);
}

void DeviceWatch::startwatching(bool runfailed)
{
    state = Phase::Watching;
    if (runfailed)
        retrytimer.start(watchoptions.retryafterms);
    lastseen = clocktime();
    failedchecks = 0;
    probetimer.start(watchoptions.intervalms);
    emit watching(runfailed);
}

void DeviceWatch::probe()
{
    presence.check(watchoptions.run.address, watchoptions.run.commandport, watchoptions.run.dataport, probetimeoutms);
}

void DeviceWatch::probed(bool present, const QString &reason)
{
    if (state != Phase::Watching)
        return;
    failedchecks = present ? 0 : failedchecks + 1;
    if (present || failedchecks < checksforgone) {
        if (present)
            lastseen = clocktime();
        probetimer.start(watchoptions.intervalms);
        emit checked(present);
        return;
    }
    retrytimer.stop();
    emit gone(reason);
    if (state == Phase::Watching && !beginwait())
        emit cannotStart();
}

void DeviceWatch::retry()
{
    if (state != Phase::Watching)
        return;
    probetimer.stop();
    presence.cancel();
    emit retrying();
    if (state == Phase::Watching && !beginwait())
        emit cannotStart();
}

void DeviceWatch::stop(const QString &reason)
{
    if (state == Phase::Idle)
        return;
    stopping = true;
    switch (state) {
    case Phase::Trying:
    case Phase::Running:
        // The run's end (runfinished) ends the watch; a run that has just
        // ended is on its way there already.
        if (run.isRunning())
            run.abandonrun(reason);
        break;
    case Phase::Pausing:
    case Phase::Watching:
        endwait();
        break;
    case Phase::Idle:
        break;
    }
}

void DeviceWatch::stoptimers()
{
    for (QTimer *timer : {&trytimer, &waitlimit, &probetimer, &retrytimer})
        timer->stop();
}
