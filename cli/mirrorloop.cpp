#include "mirrorloop.h"

#include "connecthints.h"
#include "exitstatus.h"
#include "printable.h"
#include "runreport.h"
#include "runstats.h"
#include "terminalview.h"

#include <QDir>
#include <QFileInfo>

#include <csignal>

namespace {

// A check that the device is still there gives up after this long.
constexpr int probetimeoutms = 5000;
// Failed checks in a row that mean the device has gone: one alone may be a
// device busy closing the run's session, and would start the next run at once.
constexpr int checksforgone = 2;

// Intervals as the messages give them: "2 s", "0.5 s".
QString secondstext(int milliseconds)
{
    return QStringLiteral("%1 s").arg(QString::number(milliseconds / 1000.0, 'g', 6));
}

} // namespace

MirrorLoop::MirrorLoop(const CliOptions &options, TerminalView &view, QObject *parent)
    : QObject(parent), options(options), view(view), run(view)
{
    // From the greeting on, the device is talking to the run: its lines are shown.
    connect(&run, &MirrorRun::deviceGreeted, this, [this] {
        if (phase == Phase::Attempting) {
            phase = Phase::Running;
            this->view.releaseHeld();
        }
    });
    for (QTimer *timer : {&attempttimer, &waitlimit, &probetimer, &retrytimer})
        timer->setSingleShot(true);
    statustimer.setInterval(1000);
    // The limit is a promise to the user: not a few per cent early, as coarse timers may be.
    waitlimit.setTimerType(Qt::PreciseTimer);
    connect(&attempttimer, &QTimer::timeout, this, [this] {
        if (!startattempt())
            finish(exitusage);
    });
    connect(&waitlimit, &QTimer::timeout, this, &MirrorLoop::waitlimitreached);
    connect(&statustimer, &QTimer::timeout, this, &MirrorLoop::drawwaiting);
    connect(&probetimer, &QTimer::timeout, this, &MirrorLoop::probe);
    connect(&retrytimer, &QTimer::timeout, this, &MirrorLoop::retry);
    connect(&presence, &PresenceProbe::answered, this, &MirrorLoop::probed);
    connect(&run, &MirrorRun::runFinished, this, &MirrorLoop::runended);
}

bool MirrorLoop::start()
{
    return waits() ? beginwait() : startattempt();
}

bool MirrorLoop::beginwait()
{
    waitclock.start();
    waitstart = QDateTime::currentDateTime();
    lastfailure = RunEnd{};
    failedattempts = 0;
    limitreached = false;
    if (options.wait && options.waitseconds > 0)
        waitlimit.start(options.waitseconds * 1000);
    return startattempt();
}

namespace {

// How long a device has to greet a try while the command line waits for it.
constexpr std::chrono::seconds greetingwhilewaiting(10);

} // namespace

bool MirrorLoop::startattempt()
{
    if (waits())
        view.holdUntilGreeted();
    phase = waits() ? Phase::Attempting : Phase::Running;
    runstart = QDateTime::currentDateTime();
    RunOptions attempt = options.run;
    // While waiting, a device that swallows connections must not hold a try
    // for the whole inactivity limit.
    if (waits())
        attempt.greeting = greetingwhilewaiting;
    if (run.startrun(attempt))
        return true;
    // Nothing was tried: the options cannot make a folder list, and never will.
    view.releaseHeld();
    phase = Phase::Ended;
    return false;
}

void MirrorLoop::runended(RunOutcome outcome)
{
    if (phase == Phase::Ended)
        return;
    if (phase == Phase::Attempting) {
        // The device never greeted this run: an attempt, unless something
        // answered that is not the device.
        const bool ended = endingsignal != 0 || limitreached;
        if (ended || outcome == RunOutcome::ConnectFailed || outcome == RunOutcome::ConnectionLost
            || outcome == RunOutcome::Stalled) {
            view.dropHeld();
            const RunEnd &attempt = view.lastEnd();
            // With --debug each run makes a time-stamped folder at its start;
            // an attempt leaves its folder empty, and it goes with the attempt.
            if (!run.debugFolderName().isEmpty())
                QDir().rmdir(run.debugFolderName());
            if (ended) {
                waitended();
            } else {
                lastfailure = attempt;
                attemptfailed();
            }
            return;
        }
        // Something answered, but not as the device does: that is said in full.
        view.releaseHeld();
    }
    statustimer.stop();
    waitlimit.stop();
    view.clearProgress();
    int status = endingsignal != 0 ? exitstatusforsignal(endingsignal) : exitstatusfor(outcome, run.stats());
    if (!report(outcome, status, run.stats(), runstart) && status == exitclean)
        status = exitlocalerror;
    if (!options.watch || endingsignal != 0)
        finish(status);
    else
        watchdevice(outcome != RunOutcome::Completed);
}

void MirrorLoop::attemptfailed()
{
    phase = Phase::Pausing;
    ++failedattempts;
    if (view.showsStatusLine()) {
        drawwaiting();
        statustimer.start();
    } else if (failedattempts == 1) {
        view.appendNotice(QStringLiteral("Waiting for the device at %1 (ports %2 and %3): %4; trying every %5%6.")
                           .arg(quoted(options.run.address.trimmed()), QString::number(options.run.commandport),
                                QString::number(options.run.dataport),
                                failurereason(), secondstext(options.intervalms),
                                options.waitseconds > 0 ? QStringLiteral(", for at most %1 s").arg(options.waitseconds)
                                                        : QString()));
    }
    attempttimer.start(options.intervalms);
}

// What stopped the last attempt, in a few words: "Data connection: Connection refused".
QString MirrorLoop::failurereason() const
{
    if (lastfailure.cause.isEmpty())
        return QStringLiteral("no answer yet");
    QString reason = lastfailure.cause;
    if (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    return reason;
}

void MirrorLoop::drawwaiting()
{
    // The device greeted the attempt under way: the run's own lines take over.
    if (phase == Phase::Running) {
        statustimer.stop();
        return;
    }
    const qint64 seconds = waitclock.elapsed() / 1000;
    view.showStatusLine(QStringLiteral("Waiting for the device at %1: %2 s%3 (%4)")
                            .arg(options.run.address.trimmed(), QString::number(seconds),
                                 options.waitseconds > 0 ? QStringLiteral(" of %1").arg(options.waitseconds) : QString(),
                                 failurereason()));
}

void MirrorLoop::waitlimitreached()
{
    limitreached = true;
    if (phase == Phase::Pausing) {
        attempttimer.stop();
        waitended();
    } else if (phase == Phase::Attempting) {
        // Its lines are dropped; runended() ends the wait.
        run.abandonrun(QStringLiteral("The wait is over."));
    }
}

QString MirrorLoop::endingwords() const
{
    switch (endingsignal) {
    case SIGHUP: return QStringLiteral("Hangup");
    case SIGTERM: return QStringLiteral("Terminated");
    default: return QStringLiteral("Interrupted");
    }
}

// The wait ends without a run: a signal came, or the time allowed passed.
void MirrorLoop::waitended()
{
    statustimer.stop();
    view.clearProgress();
    const bool watching = phase == Phase::Watching;
    RunOutcome outcome = RunOutcome::Abandoned;
    int status = exitstatusforsignal(endingsignal);
    if (endingsignal != 0) {
        view.appendError(endingwords()
                         + (watching ? QStringLiteral("; no longer watching the device.")
                                     : QStringLiteral("; no longer waiting for the device.")));
    } else {
        outcome = RunOutcome::ConnectFailed;
        status = exitconnection;
        view.appendError(QStringLiteral("The device did not answer within %1 seconds of waiting.").arg(options.waitseconds));
        QStringList lines{lastfailure.failure, lastfailure.hint};
        if (lastfailure.failure.isEmpty())
            lines = QStringList{QStringLiteral("Connect failed: no answer from %1").arg(quoted(options.run.address.trimmed())),
                                timeouthint(options.run.address)};
        for (const QString &line : std::as_const(lines)) {
            if (!line.isEmpty())
                view.appendError(line);
        }
    }
    // Watching, each run had its summary and report; a wait for one run ends as that run would.
    if (!options.watch) {
        RunEnd end;
        end.outcome = outcome;
        end.stats.elapsedms = waitclock.elapsed();
        view.runEnded(end);
        report(outcome, status, end.stats, waitstart);
    }
    finish(status);
}

void MirrorLoop::watchdevice(bool runfailed)
{
    phase = Phase::Watching;
    if (runfailed) {
        view.appendNotice(QStringLiteral("The next run comes when the device has gone away and is back, or in %1 s.")
                           .arg(options.retryafterseconds));
        retrytimer.start(options.retryafterseconds * 1000);
    } else {
        view.appendNotice(QStringLiteral("Watching for the device to go away (a check every %1).")
                           .arg(secondstext(options.intervalms)));
    }
    lastseen = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"));
    failedchecks = 0;
    probetimer.start(options.intervalms);
}

void MirrorLoop::probe()
{
    presence.check(options.run.address, options.run.commandport, probetimeoutms);
}

void MirrorLoop::probed(bool present, const QString &reason)
{
    if (phase != Phase::Watching)
        return;
    failedchecks = present ? 0 : failedchecks + 1;
    if (present || failedchecks < checksforgone) {
        if (present)
            lastseen = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"));
        view.showStatusLine(QStringLiteral("Watching the device at %1: there at %2")
                                .arg(options.run.address.trimmed(), lastseen));
        probetimer.start(options.intervalms);
        return;
    }
    retrytimer.stop();
    view.clearProgress();
    view.appendNotice(QStringLiteral("The device has gone away: %1.").arg(printable(reason)));
    if (!beginwait())
        finish(exitusage);
}

void MirrorLoop::retry()
{
    probetimer.stop();
    presence.cancel();
    view.clearProgress();
    view.appendNotice(QStringLiteral("Running again, %1 s after the failed run.").arg(options.retryafterseconds));
    if (!beginwait())
        finish(exitusage);
}

void MirrorLoop::interrupt(int signalnumber)
{
    if (endingsignal == 0)
        endingsignal = signalnumber;
    switch (phase) {
    case Phase::Attempting:
    case Phase::Running:
        // The run's end (runended) ends the program; a run that has just ended
        // is on its way there already.
        if (run.isRunning()) {
            run.abandonrun(endingsignal == SIGINT    ? QStringLiteral("Interrupted; run abandoned.")
                           : endingsignal == SIGHUP ? QStringLiteral("Hangup; run abandoned.")
                                                    : QStringLiteral("Terminated; run abandoned."));
        }
        break;
    case Phase::Pausing:
    case Phase::Watching:
        attempttimer.stop();
        probetimer.stop();
        retrytimer.stop();
        presence.cancel();
        waitended();
        break;
    case Phase::Ended:
        break;
    }
}

bool MirrorLoop::report(RunOutcome outcome, int status, const RunStats &stats, const QDateTime &start)
{
    if (options.reportpath.isEmpty())
        return true;
    RunReport report;
    report.start = start;
    report.end = QDateTime::currentDateTime();
    report.settingsfile = QFileInfo(options.settingspath).absoluteFilePath();
    report.options = options.run;
    report.outcome = outcome;
    report.exitstatus = status;
    report.stats = stats;
    report.records = view.records();
    const QString error = writereport(options.reportpath, report);
    if (error.isEmpty())
        return true;
    view.showError(error);
    return false;
}

void MirrorLoop::finish(int status)
{
    phase = Phase::Ended;
    for (QTimer *timer : {&attempttimer, &waitlimit, &statustimer, &probetimer, &retrytimer})
        timer->stop();
    presence.cancel();
    view.clearProgress();
    emit finished(status);
}
