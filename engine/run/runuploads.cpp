// SPDX-License-Identifier: GPL-3.0-or-later
// The run controller's uploads: the device's go-ahead, the bytes sent, the receipt.
#include "runcontroller.h"

#include "printable.h"
#include "runview.h"

#include <QTcpSocket>

namespace {

// How often to look whether an upload's last bytes have reached the device.
constexpr int unsentpollms = 2;

} // namespace

void RunController::uploadanswer(const UploadReceipts::Verdict &verdict, const QString &words)
{
    if (!verdict.late.isEmpty())
        latereceipt(verdict.earlier, deviceswords(verdict.late));
    switch (verdict.kind) {
    case UploadReceipts::Verdict::Late:
        // Not the answer: the run goes on waiting for it.
        latereceipt(verdict.earlier, words);
        break;
    case UploadReceipts::Verdict::Hold:
        // A receipt for the upload before may still have been on its way: if
        // another frame follows at once, this one was that receipt.
        setstate(RunState::UploadAnswerHeld);
        waittimer.start(run.receipts.holdwait(run.options.uploadgrace));
        break;
    case UploadReceipts::Verdict::GoAhead:
        waittimer.stop();
        view.logLine(LogLine::detail(words));
        if (failediflost())
            return;
        dropstray();
        setstate(RunState::UploadSending);
        run.progress.announce(upload.size());
        continueupload();
        break;
    case UploadReceipts::Verdict::Refused:
        waittimer.stop();
        view.logLine(LogLine::detail(words));
        dropstray();
        uploaddone(MirrorPlanner::UploadEnd::Refused, words);
        break;
    case UploadReceipts::Verdict::Stored:
    case UploadReceipts::Verdict::Failed:
    case UploadReceipts::Verdict::Unread:
        break;
    }
}

void RunController::uploadreceipt(const UploadReceipts::Verdict &verdict, const QString &words)
{
    switch (verdict.kind) {
    case UploadReceipts::Verdict::Late:
        latereceipt(verdict.earlier, words);
        break;
    case UploadReceipts::Verdict::Stored:
        view.logLine(LogLine::detail(words));
        uploaddone(MirrorPlanner::UploadEnd::Stored, words);
        break;
    case UploadReceipts::Verdict::Failed:
        view.logLine(LogLine::detail(words));
        uploaddone(MirrorPlanner::UploadEnd::Failed, words);
        break;
    case UploadReceipts::Verdict::Unread:
        // Words the run cannot read as yes: the upload is not counted as stored on them.
        view.logLine(LogLine::detail(words));
        uploaddone(MirrorPlanner::UploadEnd::Unconfirmed, QStringLiteral("%1 (%2)").arg(words, verdict.why));
        break;
    case UploadReceipts::Verdict::GoAhead:
    case UploadReceipts::Verdict::Refused:
    case UploadReceipts::Verdict::Hold:
        break;
    }
}

void RunController::earlyframe(const QByteArray &frame)
{
    const QString previous = run.receipts.previous();
    if (previous.isEmpty())
        reportunasked(frame, QStringLiteral("it came before the upload's bytes reached the device"));
    else
        latereceipt(previous, deviceswords(frame));
}

void RunController::latereceipt(const QString &name, const QString &words)
{
    view.logLine(LogLine::plain(QStringLiteral("A receipt came late for %1, which stays counted as not confirmed: %2")
                       .arg(printable(name), words)));
}

void RunController::continueupload()
{
    if (state != RunState::UploadSending)
        return;
    if (upload.active()) {
        qint64 progressed = 0;
        const UploadSender::Progress sent = upload.send(connection.data(), progressed);
        if (progressed > 0) {
            noteprogress();
            run.progress.add(progressed);
            showprogress();
        }
        switch (sent) {
        case UploadSender::Progress::Sending:
            return;
        case UploadSender::Progress::Handed:
            break;
        case UploadSender::Progress::ReadFailed:
            failrun(RunOutcome::LocalError, upload.error());
            return;
        case UploadSender::Progress::ConnectionFailed:
            failrun(RunOutcome::ConnectionLost, upload.error());
            return;
        }
    }
    awaitreceipt();
}

void RunController::awaitreceipt()
{
    // An upload is sent when its bytes have reached the device, not when they
    // are queued: until then the receipt's wait does not start, and the run
    // does not end.
    if (const qint64 unsent = connection.unsentdata(); unsent > 0) {
        // Bytes the device takes are progress; a device that takes none stalls the run.
        if (unsent != run.lastunsent)
            noteprogress();
        run.lastunsent = unsent;
        if (!waittimer.isActive())
            waittimer.start(unsentpollms);
        return;
    }
    run.lastunsent = 0;
    // The device may or may not confirm an upload, in words of its own: its next
    // frame within the wait is the receipt; silence means sent, not confirmed.
    setstate(RunState::UploadReceipt);
    waittimer.start(run.receipts.receiptwait(run.options.uploadgrace, connection.shortestroundtrip()));
    handleframes();
}

void RunController::uploaddone(MirrorPlanner::UploadEnd end, const QString &words)
{
    waittimer.stop();
    const qint64 bytes = upload.size();
    upload.close();
    post(planner.uploaded(end, bytes, words));
}
