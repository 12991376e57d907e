// The engine against the simulator in a process of its own, as a real device
// is: its frames leave in pieces with pauses, the byte after each terminator
// in a later read, its uploads are confirmed in any words or not at all.

#include "devicefixture.h"
#include "mirrorrun.h"
#include "recordingview.h"

#include <QDirIterator>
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
                      QStringList{"--root", root, "--host", "127.0.0.1", "--port", "0", "--dataport", "0"} + options);
        if (!process.waitForStarted() || !process.waitForReadyRead(10000))
            return false;
        const QRegularExpressionMatch ports =
            QRegularExpression("command port (\\d+), data port (\\d+)").match(QString::fromUtf8(process.readLine()));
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
};

void TestSeparateDevice::completeMirrorHoweverFramesAreSplit_data()
{
    QTest::addColumn<QStringList>("options");
    for (const int seed : {1, 2, 3, 7})
        QTest::newRow(qPrintable(QStringLiteral("seed %1, line feed after each frame").arg(seed)))
            << QStringList{"--split-frames", "--seed", QString::number(seed)};
    QTest::newRow("seed 5, NUL after each frame") << QStringList{"--split-frames", "--seed", "5", "--after-byte", "nul"};
    QTest::newRow("seed 6, nothing after the frames") << QStringList{"--split-frames", "--seed", "6", "--after-byte", "none"};
    QTest::newRow("seed 8, longer pauses") << QStringList{"--split-frames", "--seed", "8", "--split-pause", "10"};
    // What the device may do that our own simulator does not by default: each
    // still gives a complete, byte-equal mirror.
    QTest::newRow("seed 10, a letter after each frame") << QStringList{"--split-frames", "--seed", "10", "--after-byte", "x"};
    QTest::newRow("seed 11, a line feed after each file, late")
        << QStringList{"--split-frames", "--seed", "11", "--data-after-file", "\\n", "--data-after-file-delay", "3"};
    QTest::newRow("seed 12, status frames before a listing and a download")
        << QStringList{"--split-frames", "--seed", "12", "--unasked-frame", "3:status\\nbattery\\n80",
                       "--unasked-frame", "17:status\\nbattery\\n80"};
    QTest::newRow("seed 13, wrong digests the first time") << QStringList{"--split-frames", "--seed", "13", "--bad-digest", "once"};
    QTest::newRow("seed 14, spoiled bytes the first time")
        << QStringList{"--split-frames", "--seed", "14", "--corrupt-file", "once"};
    QTest::newRow("sizes the tool cannot read") << QStringList{"--size-text", "12\\r", "--listing-fault-folder", "0"};
}

void TestSeparateDevice::completeMirrorHoweverFramesAreSplit()
{
    QFETCH(QStringList, options);

    // Setup: a copy of the sample device, served by its own process.
    QTemporaryDir folder;
    const QString root = folder.filePath("device");
    QVERIFY(copytree(qEnvironmentVariable("VELLUMSYNC_SAMPLE_DEVICE"), root));
    DeviceProcess device;
    QVERIFY(device.start(root, options));

    // Action: a whole run.
    RecordingView view;
    RunOptions run;
    run.address = QStringLiteral("127.0.0.1");
    run.commandport = device.commandport;
    run.dataport = device.dataport;
    run.targetfolder = folder.filePath("mirror");
    run.inactivity = std::chrono::seconds(10);
    MirrorRun mirror(view);
    QCOMPARE(runmirror(mirror, view, run), RunOutcome::Completed);

    // Verify: every file of the device's folders, byte for byte, nothing failed.
    QVERIFY2(mirror.stats().clean(), qPrintable(view.log.join('\n')));
    QStringList expected = DeviceFixture::filesbelow(root);
    expected.removeOne(QStringLiteral("/README.md"));
    QCOMPARE(DeviceFixture::filesbelow(run.targetfolder + "/download"), expected);
    for (const QString &file : expected)
        QCOMPARE(DeviceFixture::readfile(run.targetfolder + "/download" + file), DeviceFixture::readfile(root + file));
    QVERIFY(view.linesStartingWith("Ignored a reply").isEmpty());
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
    const QString root = folder.filePath("device");
    QVERIFY(copytree(qEnvironmentVariable("VELLUMSYNC_SAMPLE_DEVICE"), root));
    DeviceProcess device;
    QVERIFY(device.start(root, {"--upload-receipt", receipt, "--split-frames", "--seed", "4"}));
    RunOptions run;
    run.address = QStringLiteral("127.0.0.1");
    run.commandport = device.commandport;
    run.dataport = device.dataport;
    run.targetfolder = folder.filePath("mirror");
    run.upload = true;
    // Short where no receipt comes; long enough for a busy machine where one does.
    run.uploadgrace = std::chrono::milliseconds(outcome == QLatin1String("unconfirmed") ? 300 : 20000);
    run.inactivity = std::chrono::seconds(10);
    const QString music = QStringLiteral("/eTablet/var/music/");
    DeviceFixture::writefile(run.targetfolder + "/upload" + music + "one.mp3", DeviceFixture::pattern(70000, 31));
    DeviceFixture::writefile(run.targetfolder + "/upload" + music + "two.mp3", DeviceFixture::pattern(20, 32));

    RecordingView view;
    MirrorRun mirror(view);
    QCOMPARE(runmirror(mirror, view, run), RunOutcome::Completed);

    // Every queued file is sent, and stored; the run ends as it should.
    QCOMPARE(DeviceFixture::readfile(root + music + "one.mp3"), DeviceFixture::pattern(70000, 31));
    QCOMPARE(DeviceFixture::readfile(root + music + "two.mp3"), DeviceFixture::pattern(20, 32));
    QCOMPARE(view.log.count("Done. Disconnecting."), 1);
    QVERIFY2(mirror.stats().clean(), qPrintable(view.log.join('\n')));
    QCOMPARE(outcome == QLatin1String("uploaded") ? mirror.stats().uploaded : mirror.stats().unconfirmed, 2);
}

void TestSeparateDevice::silentDeviceEndsTheRun_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("no answer to the second request, frames in pieces")
        << QStringList{"--stall", "--stall-request", "2", "--split-frames", "--seed", "9"};
    QTest::newRow("a stray byte every 100 ms instead of an answer")
        << QStringList{"--stall", "--stall-request", "2", "--trickle", "100"};
}

void TestSeparateDevice::silentDeviceEndsTheRun()
{
    QFETCH(QStringList, options);
    QTemporaryDir folder;
    const QString root = folder.filePath("device");
    QVERIFY(copytree(qEnvironmentVariable("VELLUMSYNC_SAMPLE_DEVICE"), root));
    DeviceProcess device;
    QVERIFY(device.start(root, options));
    RunOptions run;
    run.address = QStringLiteral("127.0.0.1");
    run.commandport = device.commandport;
    run.dataport = device.dataport;
    run.targetfolder = folder.filePath("mirror");
    run.inactivity = std::chrono::milliseconds(500);

    RecordingView view;
    MirrorRun mirror(view);
    QCOMPARE(runmirror(mirror, view, run, 15000), RunOutcome::Stalled);
    QVERIFY(view.log.contains(QStringLiteral("The device has not answered for 0.5 seconds; giving up.")));
    QVERIFY(view.startenabled);
}

QTEST_GUILESS_MAIN(TestSeparateDevice)
#include "tst_separatedevice.moc"
