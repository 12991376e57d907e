// SPDX-License-Identifier: GPL-3.0-or-later
// The run controller's waits: for the device's greeting, a receipt, its silence, a connection lost.
#include "runcontroller.h"

#include "connecthints.h"
#include "printable.h"
#include "runview.h"

#include <QTcpSocket>

namespace {

// A duration as the messages give it: "60", "0.3".
QString secondstext(std::chrono::milliseconds duration)
{
    return QString::number(duration.count() / 1000.0, 'g', 6);
}

} // namespace

void RunController::waitover()
{
    switch (state) {
    case RunState::Greeting:
    case RunState::GreetedOnce: {
        const QString cause = QStringLiteral("the device at %1 did not greet within %2 seconds")
                                  .arg(quoted(run.options.address.trimmed()), secondstext(run.options.greeting));
        failrun(RunOutcome::ConnectFailed, QStringLiteral("Connect failed: ") + cause, timeouthint(run.options.address),
                cause);
        break;
    }
    case RunState::ListAnswerHeld:
    case RunState::FileAnswerHeld: {
        // Nothing that names the request followed: the first frame is read as
        // the answer, as a device that does not name its requests means it.
        setstate(state == RunState::ListAnswerHeld ? RunState::ListAsked : RunState::FileAsked);
        if (const std::optional<DeviceConnection::Frame> frame = connection.takeframe())
            answer(frame->body);
        handleframes();
        break;
    }
    case RunState::UploadAnswerHeld: {
        // Nothing followed the held frame: it was the answer.
        const QByteArray held = run.receipts.held();
        uploadanswer(run.receipts.heldanswer(), deviceswords(held));
        break;
    }
    case RunState::UploadSending:
        awaitreceipt();
        break;
    case RunState::UploadReceipt:
        // A device that closed a connection without a receipt may not have
        // taken the upload: only a receipt before the close confirms it.
        if (failediflost())
            return;
        run.receipts.unconfirmed();
        uploaddone(MirrorPlanner::UploadEnd::Unconfirmed, {});
        break;
    default:
        break;
    }
}

void RunController::connectionfailed(bool command, const QString &cause, const QString &hint)
{
    if (!running())
        return;
    if (!connection.wereconnected()) {
        failrun(RunOutcome::ConnectFailed, QStringLiteral("Connect failed: ") + cause, hint, cause);
        return;
    }
    // What the device sent before it closed has been read by now. While the
    // run waits for the device, a closed connection ends it at once: its
    // answer, or the quiet the run waits for, means nothing any more. Between
    // two exchanges a connection ends the run only when it is needed again: a
    // device may close it after its last word.
    switch (state) {
    case RunState::UploadReceipt:
        if (command) {
            // No receipt can come any more: the upload is not confirmed.
            waittimer.stop();
            waitover();
            return;
        }
        break;
    case RunState::UploadAnswerHeld:
        if (command) {
            waitover();
            return;
        }
        break;
    case RunState::UploadSending:
        if (!command && !upload.active() && connection.data().bytesToWrite() == 0) {
            // Every byte had left: a device may close the data connection once it
            // has them all, after its receipt, which may still be on its way.
            setstate(RunState::UploadReceipt);
            waittimer.start(run.receipts.holdwait(run.options.uploadgrace));
            handleframes();
            return;
        }
        break;
    default:
        break;
    }
    if (waitsfordevice(state) || state == RunState::UploadSending || (command && awaitsframe(state)))
        failrun(RunOutcome::ConnectionLost, QStringLiteral("Connection lost: ") + cause, {}, cause);
}

void RunController::noteprogress()
{
    if (!running() || run.options.inactivity.count() <= 0)
        return;
    lastprogress.start();
    // The timer is armed once and re-armed only when it fires early: progress
    // itself costs no more than reading a clock.
    if (!inactivitytimer.isActive())
        inactivitytimer.start(run.options.inactivity);
}

void RunController::checkinactivity()
{
    if (!running())
        return;
    const std::chrono::milliseconds silent(lastprogress.elapsed());
    if (state == RunState::UploadReceipt || state == RunState::UploadAnswerHeld || state == RunState::Settling) {
        // While an upload waits for its receipt, the receipt's wait decides;
        // a wait for a quiet data connection is the run's own, not the device's silence.
        inactivitytimer.start(run.options.inactivity);
    } else if (silent < run.options.inactivity) {
        inactivitytimer.start(run.options.inactivity - silent);
    } else if (!connection.wereconnected()) {
        const QString cause = QStringLiteral("no answer from %1 within %2 seconds")
                                  .arg(quoted(run.options.address.trimmed()), secondstext(run.options.inactivity));
        failrun(RunOutcome::ConnectFailed, QStringLiteral("Connect failed: ") + cause, timeouthint(run.options.address),
                cause);
    } else {
        failrun(RunOutcome::Stalled, QStringLiteral("The device has not answered for %1 seconds; giving up.")
                                         .arg(secondstext(run.options.inactivity)));
    }
}

void RunController::showprogress(bool force)
{
    if (const std::optional<RunProgress> now = run.progress.due(planner.stats(), force))
        view.runProgress(*now);
}
