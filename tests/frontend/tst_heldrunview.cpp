// SPDX-License-Identifier: GPL-3.0-or-later
// The view that holds a try's calls while the front end waits for the device.

#include "heldrunview.h"
#include "recordingview.h"

#include <QtTest>

namespace {

// What a try says before the device greets it, as the engine says it.
void trystarts(RunView &view)
{
    view.enableStart(false);
    view.clearLog();
    view.appendLog(QStringLiteral("Connect to 127.0.0.1:20000 and 20001"));
    view.setStatus(QStringLiteral("Connecting"));
    view.setProgressMaximum(10);
    RunProgress progress;
    progress.subject = QStringLiteral("127.0.0.1");
    view.runProgress(progress);
}

void tryfails(RunView &view)
{
    view.appendError(QStringLiteral("Connect failed: Data connection: Connection refused"));
    RunEnd end;
    end.outcome = RunOutcome::ConnectFailed;
    end.cause = QStringLiteral("Data connection: Connection refused");
    view.runEnded(end);
    view.enableStart(true);
}

} // namespace

class TestHeldRunView : public QObject
{
    Q_OBJECT

private slots:
    void passesOnWhenNotHolding();
    void droppedTryLeavesNoTrace();
    void releasedTryComesInOrder();
    void showErrorIsHeldToo();
};

void TestHeldRunView::passesOnWhenNotHolding()
{
    RecordingView recorder;
    recorder.log << QStringLiteral("the run before");
    HeldRunView view(recorder);

    trystarts(view);

    QCOMPARE(recorder.log, QStringList{QStringLiteral("Connect to 127.0.0.1:20000 and 20001")});
    QCOMPARE(recorder.status, QStringLiteral("Connecting"));
    QCOMPARE(recorder.progressmaximum, 10);
    QCOMPARE(recorder.progresses.size(), 1);
    QVERIFY(!recorder.startenabled);
    QVERIFY(recorder.wantsQuietRecords() == view.wantsQuietRecords());
}

void TestHeldRunView::droppedTryLeavesNoTrace()
{
    // Setup: the front end shows the run before.
    RecordingView recorder;
    recorder.log << QStringLiteral("Summary: the run before");
    recorder.status = QStringLiteral("Waiting for the device");
    HeldRunView view(recorder);

    // Action: a try that finds no device.
    view.hold();
    trystarts(view);
    tryfails(view);
    view.drop();

    // Verify: nothing reached the front end, but the view knows how the try ended.
    QCOMPARE(recorder.log, QStringList{QStringLiteral("Summary: the run before")});
    QCOMPARE(recorder.status, QStringLiteral("Waiting for the device"));
    QVERIFY(recorder.ends.isEmpty());
    QVERIFY(recorder.progresses.isEmpty());
    QVERIFY(recorder.startenabled);
    QCOMPARE(view.lastEnd().outcome, RunOutcome::ConnectFailed);
    QCOMPARE(view.lastEnd().cause, QStringLiteral("Data connection: Connection refused"));
    QVERIFY(!view.holding());

    // What comes after the drop passes on at once.
    view.appendLog(QStringLiteral("later"));
    QCOMPARE(recorder.log.last(), QStringLiteral("later"));
}

void TestHeldRunView::releasedTryComesInOrder()
{
    RecordingView recorder;
    recorder.log << QStringLiteral("Summary: the run before");
    HeldRunView view(recorder);

    // Action: a try the device greets.
    view.hold();
    trystarts(view);
    view.appendDetail(QStringLiteral("Command socket: from Connecting to Connected"));
    QCOMPARE(recorder.log.size(), 1);
    view.release();
    view.appendLog(QStringLiteral("Connected, beginning download..."));

    // Verify: the log as if nothing had been held; the stale progress of the wait is not shown.
    QCOMPARE(recorder.log, (QStringList{QStringLiteral("Connect to 127.0.0.1:20000 and 20001"),
                                        QStringLiteral("Command socket: from Connecting to Connected"),
                                        QStringLiteral("Connected, beginning download...")}));
    QVERIFY(!recorder.startenabled);
    QVERIFY(recorder.status.isEmpty());
    QVERIFY(recorder.progresses.isEmpty());

    // Released, the view holds no more: progress passes again.
    view.setStatus(QStringLiteral("List /eTablet/"));
    QCOMPARE(recorder.status, QStringLiteral("List /eTablet/"));
}

void TestHeldRunView::showErrorIsHeldToo()
{
    RecordingView recorder;
    HeldRunView view(recorder);

    view.hold();
    view.showError(QStringLiteral("No folder to list."));
    QVERIFY(recorder.errors.isEmpty());
    view.release();

    QCOMPARE(recorder.errors, QStringList{QStringLiteral("No folder to list.")});
}

QTEST_APPLESS_MAIN(TestHeldRunView)
#include "tst_heldrunview.moc"
