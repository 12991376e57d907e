// SPDX-License-Identifier: GPL-3.0-or-later
// The view that holds a try's records while the front end waits for the device.

#include "heldrunview.h"
#include "recordingview.h"

#include <QtTest>

namespace {

// What a try says before the device greets it, as the engine says it.
void trystarts(RunView &view)
{
    RunStart start;
    start.options.address = QStringLiteral("127.0.0.1");
    view.runStarted(start);
    view.logLine(LogLine::plain(QStringLiteral("Connect to 127.0.0.1:20000 and 20001")));
    RunProgress progress;
    progress.subject = QStringLiteral("127.0.0.1");
    view.runProgress(progress);
}

void tryfails(RunView &view)
{
    view.logLine(LogLine::error(QStringLiteral("Connect failed: Data connection: Connection refused")));
    RunEnd end;
    end.outcome = RunOutcome::ConnectFailed;
    end.cause = QStringLiteral("Data connection: Connection refused");
    view.runEnded(end);
}

} // namespace

class TestHeldRunView : public QObject
{
    Q_OBJECT

private slots:
    void passesOnWhenNotHolding();
    void droppedTryLeavesNoTrace();
    void releasedTryComesInOrder();
    void startFailureIsHeldToo();
};

void TestHeldRunView::passesOnWhenNotHolding()
{
    RecordingView recorder;
    recorder.log << QStringLiteral("the run before");
    HeldRunView view(recorder);

    trystarts(view);

    QCOMPARE(recorder.starts.size(), 1);
    QCOMPARE(recorder.log, QStringList{QStringLiteral("Connect to 127.0.0.1:20000 and 20001")});
    QCOMPARE(recorder.progresses.size(), 1);
    QVERIFY(recorder.wantsQuietRecords() == view.wantsQuietRecords());
}

void TestHeldRunView::droppedTryLeavesNoTrace()
{
    // Setup: the front end shows the run before.
    RecordingView recorder;
    recorder.log << QStringLiteral("Summary: the run before");
    HeldRunView view(recorder);

    // Action: a try that finds no device.
    view.hold();
    trystarts(view);
    tryfails(view);
    view.drop();

    // Verify: nothing reached the front end, but the view knows how the try ended.
    QCOMPARE(recorder.log, QStringList{QStringLiteral("Summary: the run before")});
    QVERIFY(recorder.starts.isEmpty());
    QVERIFY(recorder.ends.isEmpty());
    QVERIFY(recorder.progresses.isEmpty());
    QCOMPARE(view.lastEnd().outcome, RunOutcome::ConnectFailed);
    QCOMPARE(view.lastEnd().cause, QStringLiteral("Data connection: Connection refused"));
    QVERIFY(!view.holding());

    // What comes after the drop passes on at once.
    view.logLine(LogLine::plain(QStringLiteral("later")));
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
    view.logLine(LogLine::detail(QStringLiteral("Command socket: from Connecting to Connected")));
    QCOMPARE(recorder.log.size(), 1);
    view.release();
    view.logLine(LogLine::plain(QStringLiteral("Connected, beginning download...")));

    // Verify: the log as if nothing had been held, each line of its kind; the
    // stale progress of the wait is not shown.
    QCOMPARE(recorder.starts.size(), 1);
    QCOMPARE(recorder.starts.first().options.address, QStringLiteral("127.0.0.1"));
    QCOMPARE(recorder.log, (QStringList{QStringLiteral("Connect to 127.0.0.1:20000 and 20001"),
                                        QStringLiteral("Command socket: from Connecting to Connected"),
                                        QStringLiteral("Connected, beginning download...")}));
    QCOMPARE(recorder.details, QStringList{QStringLiteral("Command socket: from Connecting to Connected")});
    QVERIFY(recorder.progresses.isEmpty());

    // Released, the view holds no more: progress passes again.
    RunProgress listing;
    listing.activity = RunProgress::Activity::Listing;
    listing.subject = QStringLiteral("/eTablet/");
    view.runProgress(listing);
    QCOMPARE(recorder.progresses.size(), 1);
    QCOMPARE(recorder.progresses.first().subject, QStringLiteral("/eTablet/"));
}

void TestHeldRunView::startFailureIsHeldToo()
{
    RecordingView recorder;
    HeldRunView view(recorder);

    view.hold();
    view.logLine(LogLine::error(QStringLiteral("No folder to list.")));
    QVERIFY(recorder.errors.isEmpty());
    view.release();

    QCOMPARE(recorder.errors, QStringList{QStringLiteral("No folder to list.")});
}

QTEST_APPLESS_MAIN(TestHeldRunView)
#include "tst_heldrunview.moc"
