// SPDX-License-Identifier: GPL-3.0-or-later
#include "mirrorloop.h"

#include "connecthints.h"
#include "exitstatus.h"
#include "printable.h"
#include "runreport.h"
#include "runstats.h"
#include "terminalview.h"

#include <QFileInfo>

#include <csignal>

namespace {

// Intervals as the messages give them: "2 s", "0.5 s".
QString secondstext(int milliseconds)
{
    // Six significant digits without trailing zeros: 1250 gives "1.25 s". Dividing by 1000.0 keeps
    // the fraction.
    return QStringLiteral("%1 s").arg(QString::number(milliseconds / 1000.0, 'g', 6));
}

} // namespace

// held is built on view, run on held, and watch on both, so these members must stay declared in
// that order: it is the declaration, not this list, that decides which is built first.
MirrorLoop::MirrorLoop(const CliOptions &options, TerminalView &view, QObject *parent)
    : QObject(parent), options(options), view(view), held(view), run(held), watch(run, held)
{
    statustimer.setInterval(1000);
    connect(&statustimer, &QTimer::timeout, this, &MirrorLoop::drawwaiting);
    // While waiting or watching, the watch tells of a run's end through its own runEnded below.
    // Passing it on here too would report the same run twice.
    connect(&run, &MirrorRun::runFinished, this, [this](RunOutcome outcome) {
        if (!waits())
            runended(outcome);
    });
    // Any try may turn into a run, so each one sets the start time; the report of the run that
    // follows uses the last one set.
    connect(&watch, &DeviceWatch::tryStarting, this, [this] { runstart = QDateTime::currentDateTime(); });
    connect(&watch, &DeviceWatch::tryFailed, this, &MirrorLoop::tryfailed);
    connect(&watch, &DeviceWatch::deviceBusy, this, [this](const QString &holder) {
        this->view.clearProgress();
        this->view.appendNotice(QStringLiteral("The device at %1 (ports %2 and %3) is busy: %4 is talking to it; "
                                               "waiting for its turn.")
                                    .arg(quoted(this->options.run.address.trimmed()),
                                         QString::number(this->options.run.commandport),
                                         QString::number(this->options.run.dataport), holder));
    });
    connect(&watch, &DeviceWatch::runEnded, this, &MirrorLoop::runended);
    connect(&watch, &DeviceWatch::waitEnded, this, &MirrorLoop::waitended);
    connect(&watch, &DeviceWatch::watching, this, [this](bool runfailed) {
        if (runfailed) {
            this->view.appendNotice(QStringLiteral("The next run comes when the device has gone away and is back, or in %1 s.")
                                        .arg(this->options.retryafterseconds));
        } else {
            this->view.appendNotice(QStringLiteral("Watching for the device to go away (a check every %1).")
                                        .arg(secondstext(this->options.intervalms)));
        }
    });
    connect(&watch, &DeviceWatch::checked, this, [this] {
        this->view.showStatusLine(QStringLiteral("Watching the device at %1: there at %2")
                                      .arg(this->options.run.address.trimmed(), watch.lastSeen()));
    });
    connect(&watch, &DeviceWatch::gone, this, [this](const QString &reason) {
        this->view.clearProgress();
        this->view.appendNotice(QStringLiteral("The device has gone away: %1.").arg(printable(reason)));
    });
    connect(&watch, &DeviceWatch::retrying, this, [this] {
        this->view.clearProgress();
        this->view.appendNotice(QStringLiteral("Running again, %1 s after the failed run.").arg(this->options.retryafterseconds));
    });
    // The same status that main returns when start() gives false.
    connect(&watch, &DeviceWatch::cannotStart, this, [this] { finish(exitusage); });
}

// On false, ended is set, so that a late signal from the run or the watch does nothing in
// runended, waitended or interrupt. The caller then has to end the program itself, as the event
// loop has nothing to wait for.
bool MirrorLoop::start()
{
    if (waits()) {
        WatchOptions watching;
        watching.run = options.run;
        watching.watch = options.watch;
        watching.intervalms = options.intervalms;
        // The limit holds only with --wait, and 0 still means none: 30 seconds become 30000 ms,
        // while --watch alone passes 0.
        watching.waitlimitms = options.wait ? options.waitseconds * 1000 : 0;
        watching.retryafterms = options.retryafterseconds * 1000;
        if (watch.start(watching))
            return true;
        ended = true;
        return false;
    }
    // Taken before the run starts, since the report needs it however early the run ends.
    runstart = QDateTime::currentDateTime();
    if (run.startrun(options.run))
        return true;
    ended = true;
    return false;
}

// A run has ended: the one run, or one the device greeted while the program waited or watched.
void MirrorLoop::runended(RunOutcome outcome)
{
    if (ended)
        return;
    statustimer.stop();
    view.clearProgress();
    // A signal outweighs the outcome: after Ctrl-C the status is 130, even when the run got to its
    // end before it could be abandoned.
    int status = endingsignal != 0 ? exitstatusforsignal(endingsignal) : exitstatusfor(outcome, run.stats());
    // report() stands first in the condition so that it is called whatever the status is. A report
    // that could not be written turns 0 into 1; a status that already tells of a failure stays, as
    // it says more.
    if (!report(outcome, status, run.stats(), runstart) && status == exitclean)
        status = exitlocalerror;
    // A watched run that a signal ended is no news to the one who sent it.
    if (options.watch && endingsignal == 0)
        notifier.notify(runnotice(held.lastEnd()));
    // A watched run that no signal ended leaves the program going: ended stays false, and the
    // watch carries on towards the next run.
    if (!options.watch || endingsignal != 0)
        finish(status);
}

void MirrorLoop::tryfailed()
{
    // On a terminal the line is drawn at once and then by the timer every second, so the count
    // moves between tries. Elsewhere the first failure gives one notice and later ones are silent,
    // so that a log does not gain a line per try.
    if (view.showsStatusLine()) {
        drawwaiting();
        statustimer.start();
    } else if (watch.failedTries() == 1) {
        view.appendNotice(QStringLiteral("Waiting for the device at %1 (ports %2 and %3): %4; trying every %5%6.")
                           .arg(quoted(options.run.address.trimmed()), QString::number(options.run.commandport),
                                QString::number(options.run.dataport),
                                watch.failureReason(), secondstext(options.intervalms),
                                options.waitseconds > 0 ? QStringLiteral(", for at most %1 s").arg(options.waitseconds)
                                                        : QString()));
    }
}

void MirrorLoop::drawwaiting()
{
    // The device greeted the try under way: the run's own lines take over.
    if (watch.phase() == DeviceWatch::Phase::Running) {
        statustimer.stop();
        return;
    }
    // Whole seconds, rounded down: 2999 ms shows as 2 s.
    const qint64 seconds = watch.waitedms() / 1000;
    view.showStatusLine(QStringLiteral("Waiting for the device at %1: %2 s%3 (%4)")
                            .arg(options.run.address.trimmed(), QString::number(seconds),
                                 options.waitseconds > 0 ? QStringLiteral(" of %1").arg(options.waitseconds) : QString(),
                                 watch.failureReason()));
}

QString MirrorLoop::endingwords() const
{
    // Asked only once a signal has been recorded, so the default stands for SIGINT.
    switch (endingsignal) {
    case SIGHUP: return QStringLiteral("Hangup");
    case SIGTERM: return QStringLiteral("Terminated");
    default: return QStringLiteral("Interrupted");
    }
}

// The wait ends without a run: a signal came, or the time allowed passed.
void MirrorLoop::waitended(bool watching)
{
    if (ended)
        return;
    statustimer.stop();
    view.clearProgress();
    RunOutcome outcome = RunOutcome::Abandoned;
    // Without a signal this is the status for number 0, which is 130; both branches below that
    // deal with no signal replace it.
    int status = exitstatusforsignal(endingsignal);
    if (endingsignal != 0) {
        view.appendError(endingwords()
                         + (watching ? QStringLiteral("; no longer watching the device.")
                                     : QStringLiteral("; no longer waiting for the device.")));
    } else if (!watch.busyWith().isEmpty()) {
        // The device was there all along, talking to another process.
        outcome = RunOutcome::DeviceBusy;
        status = exitdevicebusy;
        view.appendError(QStringLiteral("The device was busy for all %1 seconds of waiting: %2 is talking to it.")
                             .arg(QString::number(options.waitseconds), watch.busyWith()));
    } else {
        // Time ran out with no other process holding the device. The last failed try explains it
        // best, so its failure and hint follow the general message.
        outcome = RunOutcome::ConnectFailed;
        status = exitconnection;
        view.appendError(QStringLiteral("The device did not answer within %1 seconds of waiting.").arg(options.waitseconds));
        const RunEnd &lastfailure = watch.lastFailure();
        QStringList lines{lastfailure.failure, lastfailure.hint};
        // No try left a failure text, so a general line and the timeout hint for this address take
        // its place. The loop below skips whichever line is empty.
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
        // No run took place, so its end is made up here: the counts keep their initial values, and
        // the elapsed time is the length of the wait. The view and the report then treat it like
        // the end of a real run.
        RunEnd end;
        end.outcome = outcome;
        end.stats.elapsedms = watch.waitedms();
        view.runEnded(end);
        report(outcome, status, end.stats, watch.waitStart());
    }
    finish(status);
}

void MirrorLoop::interrupt(int signalnumber)
{
    // The first signal decides both the wording and the status: SIGTERM after Ctrl-C still ends
    // with 130. It is recorded before the check of ended and before anything is stopped, because
    // runended and waitended read it.
    if (endingsignal == 0)
        endingsignal = signalnumber;
    if (ended)
        return;
    const QString reason = endingsignal == SIGINT    ? QStringLiteral("Interrupted; run abandoned.")
                           : endingsignal == SIGHUP ? QStringLiteral("Hangup; run abandoned.")
                                                    : QStringLiteral("Terminated; run abandoned.");
    // The run's end (runended) or the wait's (waitended) ends the program; a
    // run that has just ended is on its way there already.
    if (waits())
        watch.stop(reason);
    else if (run.isRunning())
        run.abandonrun(reason);
}

// False only when a report was asked for and could not be written; the error has then been shown.
// The status goes into the report as passed, so the caller must have settled it first.
bool MirrorLoop::report(RunOutcome outcome, int status, const RunStats &stats, const QDateTime &start)
{
    if (options.reportpath.isEmpty())
        return true;
    RunReport report;
    report.start = start;
    report.end = QDateTime::currentDateTime();
    // Made absolute so that the report names the file without depending on the folder the program
    // was started in.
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
    // Set before finished goes out, so that whatever a receiver sets off finds the loop over and
    // returns early from runended, waitended and interrupt.
    ended = true;
    statustimer.stop();
    view.clearProgress();
    emit finished(status);
}
