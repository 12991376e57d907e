#include "devicefixture.h"
#include "mainwindow.h"
#include "mirrorrun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The window's settings file beside the target folder, pointing at the
// fixture's simulator on 127.0.0.1.
QString writesettings(const DeviceFixture &device, const QByteArray &extra = {})
{
    const QString settings = device.targetpath() + QStringLiteral("/../vellumsync.ini");
    DeviceFixture::writefile(settings, "[net]\nIP=127.0.0.1\ncomport=" + QByteArray::number(device.simulator->commandPort())
                                           + "\ndataport=" + QByteArray::number(device.simulator->dataPort())
                                           + "\n[folder]\nfolder=" + device.targetpath().toUtf8() + "/\n" + extra);
    return settings;
}

} // namespace

class TestWindowRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void doItMirrorsSampleDevice();
    void stalledDeviceEndsRunWithMessage();
    void uploadsGoOnWithoutReceipts();
    void targetInTheHomeFolder();
};

void TestWindowRun::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestWindowRun::doItMirrorsSampleDevice()
{
    // Setup: a copy of the sample device served on 127.0.0.1, settings pointing at it.
    const QString sample = qEnvironmentVariable("VELLUMSYNC_SAMPLE_DEVICE");
    QVERIFY2(QFileInfo(sample).isDir(), "VELLUMSYNC_SAMPLE_DEVICE names no folder");
    DeviceFixture device;
    QVERIFY(copytree(sample, device.devicepath()));
    QVERIFY(device.listen());
    const QString settings = writesettings(device);

    Tfmain window(settings);
    window.show();
    auto *start = window.findChild<QPushButton *>(QStringLiteral("btnmirror"));
    auto *status = window.findChild<QLabel *>(QStringLiteral("lblinfo"));

    // Action: "Do it!".
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(!start->isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return start->isEnabled(); }, 60000));

    // Verify: the status line, the log and the mirror tree.
    QCOMPARE(status->text(), QStringLiteral("Done."));
    QVERIFY(!window.mirrorRun().isRunning());
    QVERIFY(window.logLines().contains(QStringLiteral("Done. Disconnecting.")));
    QVERIFY2(window.logLines().last().startsWith(QStringLiteral("Summary: 15 folders listed")),
             qPrintable(window.logLines().last()));

    const QString mirror = device.targetpath() + QStringLiteral("/download");
    const QStringList mirrored = DeviceFixture::filesbelow(mirror);
    const QStringList expected = {
        QStringLiteral("/eTablet/etc/db/library.db"),
        QStringLiteral("/eTablet/etc/db/settings.ini"),
        QStringLiteral("/eTablet/etc/template/lined.tpl"),
        QStringLiteral("/eTablet/var/ebook/Märchen über Schnee.txt"),
        QStringLiteral("/eTablet/var/ebook/reading list.txt"),
        QStringLiteral("/eTablet/var/enotes/meeting 2024-03-05.txt"),
        QStringLiteral("/eTablet/var/enotes/日本語.txt"),
        QStringLiteral("/eTablet/var/music/a song.mp3"),
        QStringLiteral("/eTablet/var/photos/Camera/2024/harbour & boats.jpg"),
        QStringLiteral("/eTablet/var/photos/Camera/sunrise.jpg"),
        QStringLiteral("/eTablet/var/voicememo/memo 1.amr"),
        QStringLiteral("/mnt/extsdcard/note/shopping.txt"),
        QStringLiteral("/mnt/extsdcard/note/sketches/first sketch.txt"),
    };
    for (const QString &path : expected) {
        QVERIFY2(mirrored.contains(path), qPrintable(path + QStringLiteral(" missing; mirrored: ")
                                                     + mirrored.join(QStringLiteral(", "))));
        QCOMPARE(DeviceFixture::readfile(mirror + path), DeviceFixture::readfile(device.devicepath() + path));
    }
    for (const QString &path : mirrored)
        QVERIFY2(QFileInfo::exists(device.devicepath() + path), qPrintable(path + QStringLiteral(" is not on the device")));
    QVERIFY(!mirrored.contains(QStringLiteral("/README.md")));
}

void TestWindowRun::stalledDeviceEndsRunWithMessage()
{
    // Setup: a device that answers no request, and a settings file that lets
    // it stay silent for one second only.
    DeviceFaults faults;
    faults.stall = true;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    const QString settings = writesettings(device, "[debug]\ninactivity=1\n");

    Tfmain window(settings);
    window.show();
    auto *start = window.findChild<QPushButton *>(QStringLiteral("btnmirror"));
    auto *status = window.findChild<QLabel *>(QStringLiteral("lblinfo"));
    QSignalSpy finished(&window.mirrorRun(), &MirrorRun::runFinished);

    // Action: "Do it!"; the device takes the first request and stays silent.
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(!start->isEnabled());
    QVERIFY(finished.wait(10000));

    // Verify: the run ended as stalled, says so, and can be started again.
    QCOMPARE(finished.first().at(0).value<RunOutcome>(), RunOutcome::Stalled);
    QVERIFY(start->isEnabled());
    QVERIFY(!window.mirrorRun().isRunning());
    const QString message = QStringLiteral("The device has not answered for 1 seconds; giving up.");
    QVERIFY2(window.logLines().contains(message), qPrintable(window.logLines().join(QLatin1Char('\n'))));
    QCOMPARE(window.statusText(), QStringLiteral("Failed: ") + message);
    // Too long for the status line: shortened there, whole in its tooltip.
    QVERIFY(status->text() != window.statusText());
    QCOMPARE(status->toolTip(), window.statusText());
    QVERIFY2(window.logLines().last().startsWith(QStringLiteral("Summary: FAILED, the device stopped answering; ")),
             qPrintable(window.logLines().last()));
    QCOMPARE(device.simulator->receivedRequests().size(), 1);
}

void TestWindowRun::uploadsGoOnWithoutReceipts()
{
    // Setup: a device that takes uploads but never says whether it stored them,
    // two music files to upload, a grace of one second for each receipt.
    DeviceFaults faults;
    faults.uploadReceipt = DeviceFaults::UploadReceipt::None;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    const QString music = QStringLiteral("/eTablet/var/music/");
    DeviceFixture::writefile(device.targetpath() + "/upload" + music + "one.mp3", DeviceFixture::pattern(40000, 1));
    DeviceFixture::writefile(device.targetpath() + "/upload" + music + "two.mp3", DeviceFixture::pattern(10, 2));
    const QString settings = writesettings(device, "[upload]\nupload=1\n[debug]\nuploadgrace=1\n");

    Tfmain window(settings);
    window.show();
    auto *start = window.findChild<QPushButton *>(QStringLiteral("btnmirror"));
    auto *status = window.findChild<QLabel *>(QStringLiteral("lblinfo"));

    // Action.
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return start->isEnabled(); }, 30000));

    // Verify: both files sent and stored, each said to be unconfirmed, the run done.
    QCOMPARE(status->text(), QStringLiteral("Done."));
    QCOMPARE(DeviceFixture::readfile(device.devicepath() + music + "one.mp3"), DeviceFixture::pattern(40000, 1));
    QCOMPARE(DeviceFixture::readfile(device.devicepath() + music + "two.mp3"), DeviceFixture::pattern(10, 2));
    const QStringList log = window.logLines();
    QCOMPARE(log.filter(QRegularExpression("^Uploaded: .* sent, not confirmed by the device$")).size(), 2);
    QVERIFY(log.contains(QStringLiteral("Done. Disconnecting.")));
    QVERIFY2(log.last().contains(QStringLiteral("2 sent but not confirmed")), qPrintable(log.last()));
}

void TestWindowRun::targetInTheHomeFolder()
{
    // Setup: a home folder of the test's own, and a target folder written with "~".
    DeviceFixture device;
    device.putdevicefile(QStringLiteral("/eTablet/var/ebook/a.txt"), "a book");
    QVERIFY(device.listen());
    QTemporaryDir home;
    const QByteArray oldhome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    const QString settings = writesettings(device);
    QVERIFY(writefile(settings, readfile(settings).replace(device.targetpath().toUtf8() + "/", "~/notes")));

    Tfmain window(settings);
    window.show();
    QSignalSpy finished(&window.mirrorRun(), &MirrorRun::runFinished);

    // Action: "Do it!".
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btnmirror")), Qt::LeftButton);
    const bool ended = finished.wait(30000);
    qputenv("HOME", oldhome);

    // Verify: the mirror is in the home folder; no folder named "~" anywhere.
    QVERIFY(ended);
    QCOMPARE(finished.first().at(0).value<RunOutcome>(), RunOutcome::Completed);
    QCOMPARE(readfile(home.filePath(QStringLiteral("notes/download/eTablet/var/ebook/a.txt"))), QByteArray("a book"));
    QVERIFY(!QFileInfo::exists(QStringLiteral("~")));
    QCOMPARE(window.findChild<QLineEdit *>(QStringLiteral("edtargetfolder"))->text(), QStringLiteral("~/notes"));
}

QTEST_MAIN(TestWindowRun)
#include "tst_windowrun.moc"
