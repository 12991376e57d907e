// SPDX-License-Identifier: GPL-3.0-or-later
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
    QVERIFY(view.startenabled);
}

QTEST_GUILESS_MAIN(TestSeparateDevice)
#include "tst_separatedevice.moc"
