// SPDX-License-Identifier: GPL-3.0-or-later
// The engine against the simulator in a process of its own, as a real device
// is: its frames leave in pieces with pauses, the byte after each terminator
// in a later read, its uploads are confirmed in any words or not at all.

#include "devicefixture.h"
#include "mirrorrun.h"
#include "recordingview.h"

#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The simulator as a child process on free ports of 127.0.0.1.
class DeviceProcess
{
public:
    bool start(const QString &root, const QStringList &options)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(VELLUMSYNC_DEVICE_EXECUTABLE),
                      QStringList{QStringLiteral("--root"), root, QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                                  QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--dataport"),
                                  QStringLiteral("0")}
                          + options);
        if (!process.waitForStarted() || !process.waitForReadyRead(10000))
            return false;
        const QRegularExpressionMatch ports =
            QRegularExpression(QStringLiteral("command port (\\d+), data port (\\d+)"))
                .match(QString::fromUtf8(process.readLine()));
        commandport = quint16(ports.captured(1).toUInt());
        dataport = quint16(ports.captured(2).toUInt());
        return ports.hasMatch();
    }

    ~DeviceProcess()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
    }

    QProcess process;
    quint16 commandport = 0;
    quint16 dataport = 0;
};

} // namespace

class TestSeparateDevice : public QObject
{
    Q_OBJECT

private slots:
    void completeMirrorHoweverFramesAreSplit_data();
    void completeMirrorHoweverFramesAreSplit();
    void uploadsGoOnWithoutReceipts_data();
    void uploadsGoOnWithoutReceipts();
    void silentDeviceEndsTheRun_data();
    void silentDeviceEndsTheRun();
    void noFileHoldsBytesOtherThanTheDevicesUnlessNamed_data();
    void noFileHoldsBytesOtherThanTheDevicesUnlessNamed();
    void aFieldThatIsNoDigestIsKnownOnTheNextRun();
    void noUploadTheDeviceDidNotKeepCountsAsUploaded_data();
    void noUploadTheDeviceDidNotKeepCountsAsUploaded();

private:
    // A run of the engine against the device into target, as the tests here make it.
    static RunOptions runoptions(const DeviceProcess &device, const QString &target);
};

void TestSeparateDevice::completeMirrorHoweverFramesAreSplit_data()
{
    QTest::addColumn<QStringList>("options");
    for (const int seed : {1, 2, 3, 7})
        QTest::newRow(qPrintable(QStringLiteral("seed %1, line feed after each frame").arg(seed)))
            << QStringList{QStringLiteral("--split-frames"), QStringLiteral("--seed"), QString::number(seed)};
    QTest::newRow("seed 5, NUL after each frame")
        << QStringList{QStringLiteral("--split-frames"), QStringLiteral("--seed"), QStringLiteral("5"),
                       QStringLiteral("--after-byte"), QStringLiteral("nul")};
    QTest::newRow("seed 6, nothing after the frames")
        << QStringList{QStringLiteral("--split-frames"), QStringLiteral("--seed"), QStringLiteral("6"),
                       QStringLiteral("--after-byte"), QStringLiteral("none")};
    QTest::newRow("seed 8, longer pauses")
        << QStringList{QStringLiteral("--split-frames"), QStringLiteral("--seed"), QStringLiteral("8"),
                       QStringLiteral("--split-pause"), QStringLiteral("10")};
    // What the device may do that our own simulator does not by default: each
    // still gives a complete, byte-equal mirror.
    QTest::newRow("seed 10, a letter after each frame")
        << QStringList{QStringLiteral("--split-frames"), QStringLiteral("--seed"), QStringLiteral("10"),
                       QStringLiteral("--after-byte"), QStringLiteral("x")};
    QTest::newRow("seed 11, a line feed after each file, late")
        << QStringList{QStringLiteral("--split-frames"), QStringLiteral("--seed"), QStringLiteral("11"),
                       QStringLiteral("--data-after-file"), QStringLiteral("\\n"),
                       QStringLiteral("--data-after-file-delay"), QStringLiteral("3")};
    QTest::newRow("seed 12, status frames before a listing and a download")
        << QStringList{QStringLiteral("--split-frames"), QStringLiteral("--seed"), QStringLiteral("12"),
                       QStringLiteral("--unasked-frame"), QStringLiteral("3:status\\nbattery\\n80"),
                       QStringLiteral("--unasked-frame"), QStringLiteral("17:status\\nbattery\\n80")};
    QTest::newRow("seed 13, wrong digests the first time")
        << QStringList{QStringLiteral("--split-frames"), QStringLiteral("--seed"), QStringLiteral("13"),
                       QStringLiteral("--bad-digest"), QStringLiteral("once")};
    QTest::newRow("seed 14, spoiled bytes the first time")
        << QStringList{QStringLiteral("--split-frames"), QStringLiteral("--seed"), QStringLiteral("14"),
                       QStringLiteral("--corrupt-file"), QStringLiteral("once")};
    // Devices whose habits the tool infers wrongly at its peril.
    QTest::newRow("seed 15, a field after the length that changes every reply")
        << QStringList{QStringLiteral("--split-frames"), QStringLiteral("--seed"), QStringLiteral("15"),
                       QStringLiteral("--digest-field"), QStringLiteral("counter")};
    QTest::newRow("a status frame in the first answer's write")
        << QStringList{QStringLiteral("--unasked-frame-with-reply"), QStringLiteral("1:status\\nbattery\\n80")};
    QTest::newRow("seed 16, a status frame in pieces before the first answer")
        << QStringList{QStringLiteral("--split-frames"), QStringLiteral("--seed"), QStringLiteral("16"),
                       QStringLiteral("--unasked-frame"), QStringLiteral("1:status\\nbattery\\n80")};
    // The first download (of a file with bytes): its frame and bytes come
    // twice, and there is no digest to tell.
    QTest::newRow("an answer and its bytes sent twice, no digests")
        << QStringList{QStringLiteral("--digest-field"), QStringLiteral("none"), QStringLiteral("--reply-twice"),
                       QStringLiteral("16")};
    QTest::newRow("a listing and its bytes sent twice")
        << QStringList{QStringLiteral("--reply-twice"), QStringLiteral("3")};
    QTest::newRow("one stray byte after the first file")
        << QStringList{QStringLiteral("--digest-field"), QStringLiteral("none"), QStringLiteral("--data-after-file"),
                       QStringLiteral("X"), QStringLiteral("--data-after-file-count"), QStringLiteral("1")};
    QTest::newRow("sizes the tool cannot read")
        << QStringList{QStringLiteral("--size-text"), QStringLiteral("12\\r"), QStringLiteral("--listing-fault-folder"),
                       QStringLiteral("0")};
}

void TestSeparateDevice::completeMirrorHoweverFramesAreSplit()
{
    QFETCH(QStringList, options);

    // Setup: a copy of the sample device, served by its own process.
    QTemporaryDir folder;
    const QString root = folder.filePath(QStringLiteral("device"));
    QVERIFY(copytree(qEnvironmentVariable("VELLUMSYNC_SAMPLE_DEVICE"), root));
    DeviceProcess device;
    QVERIFY(device.start(root, options));

    // Action: a whole run.
    RecordingView view;
    RunOptions run;
    run.address = QStringLiteral("127.0.0.1");
    run.commandport = device.commandport;
    run.dataport = device.dataport;
    run.targetfolder = folder.filePath(QStringLiteral("mirror"));
    run.inactivity = std::chrono::seconds(10);
    MirrorRun mirror(view);
    QCOMPARE(runmirror(mirror, view, run), RunOutcome::Completed);

    // Verify: every file of the device's folders, byte for byte, nothing failed.
    QVERIFY2(mirror.stats().clean(), qPrintable(view.log.join(QLatin1Char('\n'))));
    QStringList expected = DeviceFixture::filesbelow(root);
    expected.removeOne(QStringLiteral("/README.md"));
    QCOMPARE(DeviceFixture::filesbelow(run.targetfolder + QStringLiteral("/download")), expected);
    for (const QString &file : expected)
        QCOMPARE(DeviceFixture::readfile(run.targetfolder + QStringLiteral("/download") + file),
                 DeviceFixture::readfile(root + file));
    QVERIFY(view.linesStartingWith(QStringLiteral("Ignored a reply")).isEmpty());
}

void TestSeparateDevice::uploadsGoOnWithoutReceipts_data()
{
    QTest::addColumn<QString>("receipt");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("no receipt") << "none" << "unconfirmed";
    QTest::newRow("receipts in other words, frames in pieces") << "other-words" << "uploaded";
}

void TestSeparateDevice::uploadsGoOnWithoutReceipts()
{
    QFETCH(QString, receipt);
    QFETCH(QString, outcome);

    QTemporaryDir folder;
    const QString root = folder.filePath(QStringLiteral("device"));
    QVERIFY(copytree(qEnvironmentVariable("VELLUMSYNC_SAMPLE_DEVICE"), root));
    DeviceProcess device;
    QVERIFY(device.start(root, {QStringLiteral("--upload-receipt"), receipt, QStringLiteral("--split-frames"),
                                QStringLiteral("--seed"), QStringLiteral("4")}));
    RunOptions run;
    run.address = QStringLiteral("127.0.0.1");
    run.commandport = device.commandport;
    run.dataport = device.dataport;
    run.targetfolder = folder.filePath(QStringLiteral("mirror"));
    run.upload = true;
    // Short where no receipt comes; long enough for a busy machine where one does.
    run.uploadgrace = std::chrono::milliseconds(outcome == QLatin1String("unconfirmed") ? 300 : 20000);
    run.inactivity = std::chrono::seconds(10);
    const QString music = QStringLiteral("/eTablet/var/music/");
    DeviceFixture::writefile(run.targetfolder + QStringLiteral("/upload") + music + QStringLiteral("one.mp3"),
                             DeviceFixture::pattern(70000, 31));
    DeviceFixture::writefile(run.targetfolder + QStringLiteral("/upload") + music + QStringLiteral("two.mp3"),
                             DeviceFixture::pattern(20, 32));

    RecordingView view;
    MirrorRun mirror(view);
    QCOMPARE(runmirror(mirror, view, run), RunOutcome::Completed);

    // Every queued file is sent, and stored; the run ends as it should.
    QCOMPARE(DeviceFixture::readfile(root + music + QStringLiteral("one.mp3")), DeviceFixture::pattern(70000, 31));
    QCOMPARE(DeviceFixture::readfile(root + music + QStringLiteral("two.mp3")), DeviceFixture::pattern(20, 32));
    QCOMPARE(view.log.count(QLatin1String("Done. Disconnecting.")), 1);
    QVERIFY2(mirror.stats().clean(), qPrintable(view.log.join(QLatin1Char('\n'))));
    QCOMPARE(outcome == QLatin1String("uploaded") ? mirror.stats().uploaded : mirror.stats().unconfirmed, 2);
}

RunOptions TestSeparateDevice::runoptions(const DeviceProcess &device, const QString &target)
{
    RunOptions run;
    run.address = QStringLiteral("127.0.0.1");
    run.commandport = device.commandport;
    run.dataport = device.dataport;
    run.targetfolder = target;
    run.inactivity = std::chrono::seconds(10);
    return run;
}

void TestSeparateDevice::noFileHoldsBytesOtherThanTheDevicesUnlessNamed_data()
{
    // What a run leaves under the files' final names must be the device's
    // bytes, or a file the summary and its record name unverified; a file that
    // failed is not there (the target starts empty).
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("unverified"); // -1: any
    QTest::addColumn<QStringList>("failed"); // device paths that fail; "*": any may

    // True digests, each file spoiled the same way every time: no file can
    // show that the field is the MD5, so none is taken for verified.
    QTest::newRow("every file spoiled alike, with its true digest")
        << QStringList{QStringLiteral("--corrupt-file"), QStringLiteral("always")} << -1 << QStringList();
    // The first file spoiled alike; the next one shows the field is the MD5,
    // and the first, stored unverified, is fetched again and fails.
    QTest::newRow("the first file spoiled alike, the others only the first time")
        << QStringList{QStringLiteral("--corrupt-path"), QString::fromUtf8("/eTablet/var/ebook/Märchen über Schnee.txt"),
                       QStringLiteral("--corrupt-file"), QStringLiteral("once")}
        << 0 << QStringList{QString::fromUtf8("/eTablet/var/ebook/Märchen über Schnee.txt")};
    // No digest to settle it: bytes that come late land in the next transfer,
    // which is fetched again until it comes clean, or fails.
    QTest::newRow("a stray byte 100 ms after each file, no digests")
        << QStringList{QStringLiteral("--digest-field"), QStringLiteral("none"), QStringLiteral("--data-after-file"),
                       QStringLiteral("X"), QStringLiteral("--data-after-file-delay"), QStringLiteral("100")}
        << 0 << QStringList{QStringLiteral("*")};
}

void TestSeparateDevice::noFileHoldsBytesOtherThanTheDevicesUnlessNamed()
{
    QFETCH(QStringList, options);
    QFETCH(int, unverified);
    QFETCH(QStringList, failed);

    // Setup.
    QTemporaryDir folder;
    const QString root = folder.filePath(QStringLiteral("device"));
    QVERIFY(copytree(qEnvironmentVariable("VELLUMSYNC_SAMPLE_DEVICE"), root));
    DeviceProcess device;
    QVERIFY(device.start(root, options));

    // Action.
    RecordingView view;
    MirrorRun mirror(view);
    const RunOptions run = runoptions(device, folder.filePath(QStringLiteral("mirror")));
    QCOMPARE(runmirror(mirror, view, run, 60000), RunOutcome::Completed);

    // Verify: every file under its final name is the device's, or named unverified.
    const QString download = run.targetfolder + QStringLiteral("/download");
    QSet<QString> named;
    QStringList failedpaths;
    for (const FileRecord &record : std::as_const(view.records)) {
        const QString devicefile = record.localpath.mid(download.size());
        if (record.outcome == FileRecord::Outcome::Downloaded && record.unverified)
            named << devicefile;
        if (record.outcome == FileRecord::Outcome::Failed)
            failedpaths << devicefile;
    }
    const QStringList mirrored = DeviceFixture::filesbelow(download);
    for (const QString &file : mirrored) {
        if (DeviceFixture::readfile(download + file) != DeviceFixture::readfile(root + file))
            QVERIFY2(named.contains(file), qPrintable(file + QStringLiteral(" holds bytes other than the device's")));
    }
    for (const QString &file : std::as_const(failedpaths))
        QVERIFY2(!mirrored.contains(file), qPrintable(file + QStringLiteral(" failed, yet stands in the mirror")));
    if (unverified >= 0)
        QCOMPARE(mirror.stats().unverified, unverified);
    else
        QCOMPARE(mirror.stats().unverified, int(named.size()));
    if (unverified != 0) {
        QVERIFY(mirror.stats().unverified > 0);
        QVERIFY2(view.log.last().contains(QStringLiteral("%1 of them unverified").arg(mirror.stats().unverified)),
                 qPrintable(view.log.last()));
    }
    if (!failed.contains(QStringLiteral("*"))) {
        failedpaths.sort();
        QCOMPARE(failedpaths, failed);
    }
    QCOMPARE(mirror.stats().gone, 0);
}

void TestSeparateDevice::aFieldThatIsNoDigestIsKnownOnTheNextRun()
{
    // Setup: a device whose field after the length changes in every reply.
    QTemporaryDir folder;
    const QString root = folder.filePath(QStringLiteral("device"));
    QVERIFY(copytree(qEnvironmentVariable("VELLUMSYNC_SAMPLE_DEVICE"), root));
    DeviceProcess device;
    QVERIFY(device.start(root, {QStringLiteral("--digest-field"), QStringLiteral("counter")}));
    const RunOptions run = runoptions(device, folder.filePath(QStringLiteral("mirror")));

    // Action: a first run finds out, once; a second run after a note changed knows.
    RecordingView first;
    MirrorRun mirror(first);
    QCOMPARE(runmirror(mirror, first, run), RunOutcome::Completed);
    QVERIFY2(mirror.stats().clean(), qPrintable(first.log.join(QLatin1Char('\n'))));
    QCOMPARE(first.linesStartingWith(QStringLiteral("Fetching ")).size(), 1);
    QCOMPARE(first.linesStartingWith(QStringLiteral("The text after the length")).size(), 1);
    const QString note = QStringLiteral("/eTablet/var/enotes/meeting 2024-03-05.txt");
    DeviceFixture::writefile(root + note, "a note that changed, and grew");
    RecordingView second;
    QCOMPARE(runmirror(mirror, second, run), RunOutcome::Completed);

    // Verify: both mirrors whole; the second run fetched the note once, unchecked and unsuspected.
    for (const QString &file : DeviceFixture::filesbelow(run.targetfolder + QStringLiteral("/download")))
        QCOMPARE(DeviceFixture::readfile(run.targetfolder + QStringLiteral("/download") + file),
                 DeviceFixture::readfile(root + file));
    QCOMPARE(mirror.stats().downloaded, 1);
    QCOMPARE(mirror.stats().verified, 0);
    QVERIFY(second.linesStartingWith(QStringLiteral("Fetching ")).isEmpty());
    QVERIFY(second.linesStartingWith(QStringLiteral("The text after the length")).isEmpty());
}

void TestSeparateDevice::noUploadTheDeviceDidNotKeepCountsAsUploaded_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("kept");          // how many of the two uploads the device holds in the end
    QTest::addColumn<int>("uploaded");      // those the run may count as uploaded
    QTest::addColumn<QString>("answered");  // words an unconfirmed upload's line quotes; "" for none

    QTest::newRow("discarded, in other words")
        << QStringList{QStringLiteral("--upload-receipt"), QStringLiteral("other-words"), QStringLiteral("--upload-discard"),
                       QStringLiteral("0")}
        << 0 << 0 << "UPLOAD | discarded | checksum differs";
    QTest::newRow("rejected, in words of the device's own")
        << QStringList{QStringLiteral("--upload-discard"), QStringLiteral("0"), QStringLiteral("--upload-failure-words"),
                       QStringLiteral("uploadfile\\nrejected")}
        << 0 << 0 << "uploadfile | rejected";
    QTest::newRow("stored, with the digest of something never sent")
        << QStringList{QStringLiteral("--upload-receipt-digest"), QStringLiteral("wrong")}
        << 2 << 0 << "uploadfile | stored";
    // The first receipt comes after the second upload's go-ahead; the second
    // upload is discarded, and its receipt, which would say failed, never comes.
    QTest::newRow("a late receipt without a digest, the next upload discarded")
        << QStringList{QStringLiteral("--upload-receipt"), QStringLiteral("no-digest"), QStringLiteral("--upload-receipt-late"),
                       QStringLiteral("--upload-discard"), QStringLiteral("2")}
        << 1 << 0 << "";
    QTest::newRow("confirmed, in other words with the digest")
        << QStringList{QStringLiteral("--upload-receipt"), QStringLiteral("other-words")}
        << 2 << 2 << "";
}

void TestSeparateDevice::noUploadTheDeviceDidNotKeepCountsAsUploaded()
{
    QFETCH(QStringList, options);
    QFETCH(int, kept);
    QFETCH(int, uploaded);
    QFETCH(QString, answered);

    // Setup: two new music files; the device's music folder is empty.
    QTemporaryDir folder;
    const QString root = folder.filePath(QStringLiteral("device"));
    QVERIFY(copytree(qEnvironmentVariable("VELLUMSYNC_SAMPLE_DEVICE"), root));
    const QString music = QStringLiteral("/eTablet/var/music/");
    DeviceProcess device;
    QVERIFY(device.start(root, options));
    RunOptions run = runoptions(device, folder.filePath(QStringLiteral("mirror")));
    run.upload = true;
    // Long enough for a busy machine where a receipt comes; the late receipt comes after it.
    run.uploadgrace = std::chrono::milliseconds(options.contains(QStringLiteral("--upload-receipt-late")) ? 300 : 20000);
    DeviceFixture::writefile(run.targetfolder + QStringLiteral("/upload") + music + QStringLiteral("one.mp3"),
                             DeviceFixture::pattern(70000, 41));
    DeviceFixture::writefile(run.targetfolder + QStringLiteral("/upload") + music + QStringLiteral("two.mp3"),
                             DeviceFixture::pattern(30, 42));

    // Action.
    RecordingView view;
    MirrorRun mirror(view);
    QCOMPARE(runmirror(mirror, view, run), RunOutcome::Completed);

    // Verify: what the device holds, and that nothing it did not keep is counted uploaded.
    int there = 0;
    for (const QString &name : {QStringLiteral("one.mp3"), QStringLiteral("two.mp3")})
        there += QFile::exists(root + music + name) ? 1 : 0;
    QCOMPARE(there, kept);
    QCOMPARE(mirror.stats().uploaded, uploaded);
    QCOMPARE(view.linesStartingWith(QStringLiteral("Uploaded: ")).size(), uploaded);
    QCOMPARE(mirror.stats().uploaded + mirror.stats().unconfirmed + mirror.stats().uploadsfailed, 2);
    if (!answered.isEmpty()) {
        const QStringList lines = view.linesStartingWith(QStringLiteral("Upload sent, not confirmed: "));
        QVERIFY2(!lines.isEmpty() && lines.first().contains(QStringLiteral("the device answered ") + answered),
                 qPrintable(view.log.join(QLatin1Char('\n'))));
    }
}

void TestSeparateDevice::silentDeviceEndsTheRun_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("no answer to the second request, frames in pieces")
        << QStringList{QStringLiteral("--stall"), QStringLiteral("--stall-request"), QStringLiteral("2"),
                       QStringLiteral("--split-frames"), QStringLiteral("--seed"), QStringLiteral("9")};
    QTest::newRow("a stray byte every 100 ms instead of an answer")
        << QStringList{QStringLiteral("--stall"), QStringLiteral("--stall-request"), QStringLiteral("2"),
                       QStringLiteral("--trickle"), QStringLiteral("100")};
}

void TestSeparateDevice::silentDeviceEndsTheRun()
{
    QFETCH(QStringList, options);
    QTemporaryDir folder;
    const QString root = folder.filePath(QStringLiteral("device"));
    QVERIFY(copytree(qEnvironmentVariable("VELLUMSYNC_SAMPLE_DEVICE"), root));
    DeviceProcess device;
    QVERIFY(device.start(root, options));
    RunOptions run;
    run.address = QStringLiteral("127.0.0.1");
    run.commandport = device.commandport;
    run.dataport = device.dataport;
    run.targetfolder = folder.filePath(QStringLiteral("mirror"));
    run.inactivity = std::chrono::milliseconds(500);

    RecordingView view;
    MirrorRun mirror(view);
    QCOMPARE(runmirror(mirror, view, run, 15000), RunOutcome::Stalled);
    QVERIFY(view.log.contains(QStringLiteral("The device has not answered for 0.5 seconds; giving up.")));
    QVERIFY(mirror.isIdle());
}

QTEST_GUILESS_MAIN(TestSeparateDevice)
#include "tst_separatedevice.moc"
