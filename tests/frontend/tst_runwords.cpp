// SPDX-License-Identifier: GPL-3.0-or-later
// The words both front ends use for a run's figures, and what a notification says.

#include "desktopnotifier.h"
#include "runwords.h"

#include <QtTest>

// Checks, table by table, the exact English that a run's figures are turned into: progress lines,
// counts, the closing summary and the desktop notification. Qt Test calls each `_data` slot first,
// then runs the slot of the same name once per row, so a row's values must match the columns in
// type and order. The test bodies build a RunProgress, RunStats or RunEnd from the row and compare
// the whole returned string, so a changed comma or rounding fails too. No state is shared between
// the slots; the last one changes the process environment and puts it back itself.
class TestRunWords : public QObject
{
    Q_OBJECT

private slots:
    void activity_data();
    void activity();
    void overallProgress_data();
    void overallProgress();
    void runCounts_data();
    void runCounts();
    void summaryLine_data();
    void summaryLine();
    void notices_data();
    void notices();
    void noBusNoNotification();
};

void TestRunWords::activity_data()
{
    // Enum values travel through the table as int, and activity() casts them back.
    QTest::addColumn<int>("activity");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("words");

    // Here the subject lands in the middle of the sentence; in the other rows it simply follows
    // the opening words.
    QTest::newRow("another process at the device") << int(RunProgress::Activity::DeviceWait)
                                                   << "vellumsync-cli (process 12)"
                                                   << "Waiting for the device: vellumsync-cli (process 12) is talking to it";
    QTest::newRow("connecting") << int(RunProgress::Activity::Connecting) << "127.0.0.1" << "Connecting to 127.0.0.1";
    QTest::newRow("listing") << int(RunProgress::Activity::Listing) << "/eTablet/" << "List /eTablet/";
    QTest::newRow("downloading") << int(RunProgress::Activity::Downloading) << "a.pdf" << "Down a.pdf";
    QTest::newRow("uploading") << int(RunProgress::Activity::Uploading) << "b.mp3" << "Up b.mp3";
}

void TestRunWords::activity()
{
    QFETCH(int, activity);
    QFETCH(QString, subject);
    QFETCH(QString, words);

    RunProgress progress;
    progress.activity = RunProgress::Activity(activity);
    progress.subject = subject;
    QCOMPARE(activitytext(progress), words);
}

void TestRunWords::overallProgress_data()
{
    QTest::addColumn<bool>("planned");
    QTest::addColumn<int>("filesdone");
    QTest::addColumn<int>("filestofetch");
    QTest::addColumn<qint64>("bytesdone");
    QTest::addColumn<qint64>("bytestofetch");
    QTest::addColumn<qint64>("secondsleft");
    QTest::addColumn<QString>("words");

    // Without a plan the totals mean nothing yet, so the text is empty rather than "0/0 files".
    QTest::newRow("listing") << false << 0 << 0 << qint64(0) << qint64(0) << qint64(-1) << "";
    // Planned, but with zero files to fetch: also empty, so a caller has to cope with no text in
    // both cases.
    QTest::newRow("nothing to fetch") << true << 0 << 0 << qint64(0) << qint64(0) << qint64(-1) << "";
    // A secondsleft of -1 stands for "not known" and drops the time part. Zero bytes keep their
    // own unit, "0 B", beside the total in MB.
    QTest::newRow("rate not known yet") << true << 0 << 10 << qint64(0) << qint64(4500000) << qint64(-1)
                                        << "0/10 files, 0 B/4.5 MB";
    // When both amounts fall in the same unit it is written once, after the total: 1200000 of
    // 4500000 gives "1.2/4.5 MB".
    QTest::newRow("under way") << true << 3 << 10 << qint64(1200000) << qint64(4500000) << qint64(12)
                               << "3/10 files, 1.2/4.5 MB, 12 s left";
    // Different units are both written out. From an hour on, the time changes form: 3725 s is 3600
    // + 2 * 60 + 5, so "1:02:05"; the row above keeps plain seconds.
    QTest::newRow("hours left") << true << 1 << 2 << qint64(500000000) << qint64(5000000000) << qint64(3725)
                                << "1/2 files, 500.0 MB/5.0 GB, 1:02:05 left";
    // A byte total of 0 leaves out the byte part, while the file count still shows how far the run
    // is.
    QTest::newRow("files listed as empty") << true << 1 << 2 << qint64(0) << qint64(0) << qint64(-1) << "1/2 files";
}

void TestRunWords::overallProgress()
{
    QFETCH(bool, planned);
    QFETCH(int, filesdone);
    QFETCH(int, filestofetch);
    QFETCH(qint64, bytesdone);
    QFETCH(qint64, bytestofetch);
    QFETCH(qint64, secondsleft);
    QFETCH(QString, words);

    RunProgress progress;
    progress.planned = planned;
    progress.filesdone = filesdone;
    progress.filestofetch = filestofetch;
    progress.bytesdone = bytesdone;
    progress.bytestofetch = bytestofetch;
    progress.secondsleft = secondsleft;

    QCOMPARE(overallprogress(progress), words);
}

void TestRunWords::runCounts_data()
{
    QTest::addColumn<bool>("dryrun");
    QTest::addColumn<int>("refused");
    QTest::addColumn<int>("uploaded");
    QTest::addColumn<int>("unconfirmed");
    QTest::addColumn<int>("unverified");
    QTest::addColumn<bool>("withbytes");
    QTest::addColumn<QString>("words");

    // Counts of zero are left out: refused, uploaded, unconfirmed and unverified do not appear.
    // The fixed figures come from runCounts(): 3 downloaded, 10 present, 1 failed.
    QTest::newRow("plain") << false << 0 << 0 << 0 << 0 << true << "3 downloaded (6.0 kB), 10 already here, 1 failed";
    // Refused stands before failed, so the order of the parts is tested as well as their wording.
    QTest::newRow("refused names") << false << 2 << 0 << 0 << 0 << true
                                   << "3 downloaded (6.0 kB), 10 already here, 2 refused, 1 failed";
    QTest::newRow("uploads") << false << 0 << 4 << 0 << 0 << true
                             << "3 downloaded (6.0 kB), 10 already here, 1 failed, 4 uploaded";
    // What the device did not confirm is not called uploaded; what was not verified says so.
    QTest::newRow("uploads not confirmed") << false << 0 << 1 << 2 << 0 << true
                                           << "3 downloaded (6.0 kB), 10 already here, 1 failed, 1 uploaded, 2 sent, not confirmed";
    QTest::newRow("unverified files") << false << 0 << 0 << 0 << 2 << true
                                      << "3 downloaded (6.0 kB), 10 already here, 1 failed, 2 unverified";
    // An empty file a run would only ask about is already here.
    QTest::newRow("dry run") << true << 0 << 0 << 0 << 0 << true << "4 to download (7.5 kB), 11 already here";
    // Without bytes only the size in brackets goes; the counts stay the same.
    QTest::newRow("without bytes") << false << 0 << 0 << 0 << 0 << false << "3 downloaded, 10 already here, 1 failed";
    QTest::newRow("dry run without bytes") << true << 0 << 0 << 0 << 0 << false << "4 to download, 11 already here";
}

void TestRunWords::runCounts()
{
    QFETCH(bool, dryrun);
    QFETCH(int, refused);
    QFETCH(int, uploaded);
    QFETCH(int, unconfirmed);
    QFETCH(int, unverified);
    QFETCH(bool, withbytes);
    QFETCH(QString, words);

    // The dry-run figures are set in every row, and so are the real ones. Each row thereby also
    // shows that the figures of the other mode stay out of the text.
    RunStats stats;
    stats.dryrun = dryrun;
    stats.downloaded = 3;
    stats.downloadedbytes = 6000;
    stats.present = 10;
    stats.failed = 1;
    stats.refused = refused;
    stats.uploaded = uploaded;
    stats.unconfirmed = unconfirmed;
    stats.unverified = unverified;
    // For a dry run the one file to check moves from one side to the other: 5 - 1 = 4 to download,
    // and 10 + 1 = 11 already here.
    stats.tofetch = 5;
    stats.tocheck = 1;
    stats.tofetchbytes = 7500;

    QCOMPARE(runcounts(stats, withbytes), words);
}

void TestRunWords::summaryLine_data()
{
    // The counts as "name=value" pairs over an empty RunStats, and the outcome.
    QTest::addColumn<QString>("counts");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("line");

    const int completed = int(RunOutcome::Completed);
    // The files on the device are those listed less those listed again: 40 - 26 = 14. The rate is
    // 97300 B over 1.2 s, about 81083 B/s, written as 81.1 kB/s. The folder count is not printed.
    QTest::newRow("a first mirror")
        << "folders=15 listed=40 again=26 downloaded=14 bytes=97300 ms=1200" << completed
        << "Summary: 14 files on the device: 14 downloaded (97.3 kB); took 1.20 s, 81.1 kB/s";
    // No bytes moved, so no rate follows the time.
    QTest::newRow("nothing new") << "folders=15 listed=40 again=26 present=14 ms=310" << completed
                                 << "Summary: 14 files on the device: 14 already here; took 0.31 s";
    QTest::newRow("an empty device") << "folders=15 ms=20" << completed << "Summary: no files on the device; took 0.02 s";
    // The outcomes add up to the files on the device: 3 + 4 + 1 + 2 = 10, from 12 - 2. The rate
    // counts uploads, confirmed or not: 6000 + 500 + 700 = 7200 B in 2 s is 3.6 kB/s. The two
    // literals join into one string, so the blank after "kept=1" is needed to keep it apart from
    // "gone=2".
    QTest::newRow("some of everything")
        << "folders=15 listed=12 again=2 downloaded=3 bytes=6000 unverified=1 present=4 refused=1 failed=2 kept=1 "
           "gone=2 faults=1 uploaded=1 upbytes=500 unconfirmed=1 unbytes=700 upfailed=1 unasked=3 stray=9 ms=2000"
        << completed
        << "Summary: 10 files on the device: 3 downloaded (6.0 kB, 1 of them unverified), 4 already here, 1 refused as "
           "unsafe, 2 failed (the lines above say why), 1 earlier copies kept in versions/; 1 folder listings were "
           "faulty, 2 mirrored files no longer on the device (kept), 1 uploaded (500 B), 1 sent, not confirmed (700 B), "
           "1 uploads refused or failed, 3 unasked frames ignored, 9 stray data bytes ignored; took 2.00 s, 3.6 kB/s";
    // Nothing was listed here either, yet the line does not claim "no files on the device" as it
    // does for an empty device after a completed run.
    QTest::newRow("could not connect") << "ms=14" << int(RunOutcome::ConnectFailed)
                                       << "Summary: FAILED, could not connect to the device; took 0.01 s";
    // A lost connection still reports what was done before it: 2 of 5 files, the other 3
    // unmentioned. 2000 B over 12.5 s is 160 B/s. Times keep three digits, so 12500 ms is "12.5 s"
    // where 1200 ms is "1.20 s".
    QTest::newRow("lost on the way")
        << "folders=3 listed=5 downloaded=2 bytes=2000 ms=12500" << int(RunOutcome::ConnectionLost)
        << "Summary: FAILED, the connection to the device was lost; 5 files on the device: 2 downloaded (2.0 kB); "
           "took 12.5 s, 160 B/s";
    // The file to check counts as already here: 4 - 1 = 3 to download and 10 + 1 = 11 present,
    // which makes the 14 of 40 - 26. No rate is given, since nothing was transferred.
    QTest::newRow("a dry run")
        << "dry folders=15 listed=40 again=26 present=10 tofetch=4 tocheck=1 tobytes=5004 offered=2 ms=300" << completed
        << "Summary (dry run): 14 files on the device: 3 would be downloaded (5.0 kB), 11 already here; 2 would be "
           "uploaded; took 0.30 s";
}

void TestRunWords::summaryLine()
{
    QFETCH(QString, counts);
    QFETCH(int, outcome);
    QFETCH(QString, line);

    RunStats stats;
    // Both maps point into the local `stats`, so writing through them fills it in. There are two
    // because the fields differ in type, int and qint64. A new key used in a row needs an entry in
    // one of them.
    const QMap<QString, int *> ints{
        {QStringLiteral("folders"), &stats.folderslisted}, {QStringLiteral("faults"), &stats.listingfaults},
        {QStringLiteral("listed"), &stats.fileslisted},    {QStringLiteral("again"), &stats.listedagain},
        {QStringLiteral("downloaded"), &stats.downloaded}, {QStringLiteral("unverified"), &stats.unverified},
        {QStringLiteral("present"), &stats.present},       {QStringLiteral("refused"), &stats.refused},
        {QStringLiteral("failed"), &stats.failed},         {QStringLiteral("kept"), &stats.versionskept},
        {QStringLiteral("gone"), &stats.gone},             {QStringLiteral("tofetch"), &stats.tofetch},
        {QStringLiteral("tocheck"), &stats.tocheck},       {QStringLiteral("offered"), &stats.uploadsoffered},
        {QStringLiteral("uploaded"), &stats.uploaded},     {QStringLiteral("unconfirmed"), &stats.unconfirmed},
        {QStringLiteral("upfailed"), &stats.uploadsfailed}, {QStringLiteral("unasked"), &stats.unasked}};
    const QMap<QString, qint64 *> longs{{QStringLiteral("bytes"), &stats.downloadedbytes},
                                        {QStringLiteral("tobytes"), &stats.tofetchbytes},
                                        {QStringLiteral("upbytes"), &stats.uploadedbytes},
                                        {QStringLiteral("unbytes"), &stats.unconfirmedbytes},
                                        {QStringLiteral("stray"), &stats.straybytes},
                                        {QStringLiteral("ms"), &stats.elapsedms}};
    for (const QString &pair : counts.split(QLatin1Char(' '))) {
        // The one word without a value; it has to be taken out before the lookup below, which
        // would reject it as an unknown name.
        if (pair == QLatin1String("dry")) {
            stats.dryrun = true;
            continue;
        }
        const QString name = pair.section(QLatin1Char('='), 0, 0);
        const qint64 value = pair.section(QLatin1Char('='), 1).toLongLong();
        // Stops at a misspelt key. Without this check, value() would return a null pointer for it
        // and the assignment below would write through that.
        QVERIFY2(ints.contains(name) || longs.contains(name), qPrintable(name));
        if (ints.contains(name))
            *ints.value(name) = int(value);
        else
            *longs.value(name) = value;
    }

    QCOMPARE(stats.summaryline(RunOutcome(outcome)), line);
}

void TestRunWords::notices_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("downloaded");
    QTest::addColumn<int>("failed");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("isfailure");

    // The byte count equals the file count in these rows, hence "3 B" for 3 files.
    QTest::newRow("files came in") << int(RunOutcome::Completed) << 3 << 0 << "Vellumsync: 3 files came in"
                                   << "3 downloaded (3 B), 5 already here" << false;
    // The singular has its own wording: "1 file", not "1 files".
    QTest::newRow("one file") << int(RunOutcome::Completed) << 1 << 0 << "Vellumsync: 1 file came in"
                              << "1 downloaded (1 B), 5 already here" << false;
    QTest::newRow("nothing new") << int(RunOutcome::Completed) << 0 << 0 << "Vellumsync: nothing new on the device"
                                 << "5 already here" << false;
    // A completed run with a failed file keeps the cheerful summary but is flagged as a failure,
    // so the flag does not follow from the outcome alone.
    QTest::newRow("some failed") << int(RunOutcome::Completed) << 2 << 1 << "Vellumsync: 2 files came in"
                                 << "2 downloaded (2 B), 5 already here, 1 failed" << true;
    QTest::newRow("could not connect") << int(RunOutcome::ConnectFailed) << 0 << 0 << "Vellumsync: the mirror failed"
                                       << "could not connect to the device: Data connection: Connection refused" << true;
    // After a lost connection the body gives the outcome and its cause; the 2 files that did
    // arrive are not mentioned.
    QTest::newRow("lost") << int(RunOutcome::ConnectionLost) << 2 << 0 << "Vellumsync: the mirror failed"
                          << "the connection to the device was lost: Data connection: Connection refused" << true;
}

void TestRunWords::notices()
{
    QFETCH(int, outcome);
    QFETCH(int, downloaded);
    QFETCH(int, failed);
    QFETCH(QString, summary);
    QFETCH(QString, body);
    QFETCH(bool, isfailure);

    RunEnd end;
    end.outcome = RunOutcome(outcome);
    end.stats.downloaded = downloaded;
    end.stats.downloadedbytes = downloaded;
    end.stats.present = 5;
    end.stats.failed = failed;
    // Only runs that did not complete get a cause, which the expected body shows after the
    // outcome's words.
    if (end.outcome != RunOutcome::Completed)
        end.cause = QStringLiteral("Data connection: Connection refused");

    const RunNotice notice = runnotice(end);

    QCOMPARE(notice.summary, summary);
    QCOMPARE(notice.body, body);
    QCOMPARE(notice.failed, isfailure);
}

void TestRunWords::noBusNoNotification()
{
    // No session bus: nothing is sent, and no bus is started for it.
    const bool hadaddress = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    // Whether the variable was set is remembered apart from its value, because set-but-empty and
    // unset must be restored differently.
    const bool hadruntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    QTemporaryDir empty;
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Unsetting the address is not enough: D-Bus clients may also look for a socket named "bus" in
    // the runtime folder. An empty folder makes that find nothing.
    qputenv("XDG_RUNTIME_DIR", empty.path().toUtf8());

    // The result is kept and checked only after the environment is restored, as a failing QVERIFY
    // returns from the slot at once.
    const bool sent = DesktopNotifier().notify(runnotice(RunEnd{}));

    // No else is needed here: the variable was unset above, which is already its earlier state if
    // it had none.
    if (hadaddress)
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    if (hadruntime)
        qputenv("XDG_RUNTIME_DIR", runtime);
    else
        qunsetenv("XDG_RUNTIME_DIR");
    QVERIFY(!sent);
}

// Runs with a QCoreApplication and no GUI, so the test needs no display.
QTEST_GUILESS_MAIN(TestRunWords)
#include "tst_runwords.moc"
