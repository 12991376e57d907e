// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicefixture.h"
#include "devicewatch.h"
#include "fakenotifications.h"
#include "mainwindow.h"
#include "mirrorrun.h"

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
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

// Two ports of 127.0.0.1 free now, for a device that starts listening later.
QPair<quint16, quint16> freeports()
{
    QTcpServer command;
    QTcpServer data;
    if (!command.listen(QHostAddress::LocalHost) || !data.listen(QHostAddress::LocalHost))
        return {0, 0};
    return {command.serverPort(), data.serverPort()};
}

// The fixture's device, made anew to listen on these ports: a device that comes, or comes back.
bool serveon(DeviceFixture &device, quint16 commandport, quint16 dataport)
{
    DeviceOptions options;
    options.root = device.devicepath();
    options.commandPort = commandport;
    options.dataPort = dataport;
    device.simulator = std::make_unique<DeviceSimulator>(options);
    return device.listen();
}

// A device that sends file bytes slowly: a run stays in its download long enough to be watched.
DeviceFaults slowdevice(int chunkbytes, int pausems)
{
    DeviceFaults faults;
    faults.slowData = true;
    faults.slowChunkBytes = chunkbytes;
    faults.slowPauseMs = pausems;
    return faults;
}

// The file names in a folder, hidden ones left out.
QStringList visiblefiles(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

const QString ebook = QStringLiteral("/eTablet/var/ebook/");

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
    void stopKeepsTheOldCopy_data();
    void stopKeepsTheOldCopy();
    void overallProgressDuringRun();
    void dryRunShowsWhatWouldCome();
    void syncWhenTheDeviceAppears();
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
    QSignalSpy finished(&window.mirrorRun(), &MirrorRun::runFinished);

    // Action: "Do it!".
    QTest::mouseClick(start, Qt::LeftButton);
    QCOMPARE(start->text(), QStringLiteral("Stop"));
    QVERIFY(finished.wait(60000));

    // Verify: the status line with the counts, the log and the mirror tree.
    QCOMPARE(start->text(), QStringLiteral("Do it!"));
    QVERIFY2(QRegularExpression(QStringLiteral("^Done\\. 14 downloaded \\([\\d.]+ kB\\)$"))
                 .match(window.statusText())
                 .hasMatch(),
             qPrintable(window.statusText()));
    QVERIFY(!window.mirrorRun().isRunning());
    QVERIFY(window.logLines().contains(QStringLiteral("Done. Disconnecting.")));
    QVERIFY2(window.logLines().last().startsWith(QStringLiteral("Summary: 14 files on the device: 14 downloaded (")),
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

    // The bar full; the socket states in the log, greyed in its view once it
    // is folded out, so that the files stand out.
    auto *bar = window.findChild<QProgressBar *>(QStringLiteral("pbprogress"));
    QVERIFY(bar->maximum() > bar->minimum());
    QCOMPARE(bar->value(), bar->maximum());
    const QStringList sockets = window.logLines().filter(QRegularExpression(QStringLiteral("^(Command|Data) socket: from ")));
    QVERIFY2(sockets.size() >= 4, qPrintable(window.logLines().join(QLatin1Char('\n'))));
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btnshowmore")), Qt::LeftButton);
    const QTextDocument *shown = window.findChild<QPlainTextEdit *>(QStringLiteral("mlogmemo"))->document();
    QTRY_COMPARE(shown->blockCount(), window.logLines().size());
    for (QTextBlock block = shown->begin(); block.isValid(); block = block.next()) {
        const bool greyed = block.begin().fragment().charFormat().hasProperty(QTextFormat::ForegroundBrush);
        QVERIFY2(greyed == sockets.contains(block.text()), qPrintable(block.text()));
    }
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
    QCOMPARE(start->text(), QStringLiteral("Stop"));
    QVERIFY(finished.wait(10000));

    // Verify: the run ended as stalled, says so, and can be started again.
    QCOMPARE(finished.first().at(0).value<RunOutcome>(), RunOutcome::Stalled);
    QVERIFY(start->isEnabled());
    QVERIFY(!window.mirrorRun().isRunning());
    const QString message = QStringLiteral("The device has not answered for 1 seconds; giving up.");
    QVERIFY2(window.logLines().contains(message), qPrintable(window.logLines().join(QLatin1Char('\n'))));
    QCOMPARE(window.statusText(), QStringLiteral("Failed: ") + message);
    // Too long for the status line: shortened there, whole in its tooltip and above the log.
    QVERIFY(status->text() != window.statusText());
    QVERIFY(QTextDocumentFragment::fromHtml(status->toolTip()).toPlainText().contains(message));
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("lblfailure"))->text(), message);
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
    DeviceFixture::writefile(device.targetpath() + QStringLiteral("/upload") + music + QStringLiteral("one.mp3"),
                             DeviceFixture::pattern(40000, 1));
    DeviceFixture::writefile(device.targetpath() + QStringLiteral("/upload") + music + QStringLiteral("two.mp3"),
                             DeviceFixture::pattern(10, 2));
    const QString settings = writesettings(device, "[upload]\nupload=1\n[debug]\nuploadgrace=1\n");

    Tfmain window(settings);
    window.show();
    auto *start = window.findChild<QPushButton *>(QStringLiteral("btnmirror"));
    QSignalSpy finished(&window.mirrorRun(), &MirrorRun::runFinished);

    // Action.
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(finished.wait(30000));

    // Verify: both files sent and stored, each said to be unconfirmed, the run done.
    QCOMPARE(window.statusText(), QStringLiteral("Done. 2 sent, not confirmed"));
    QCOMPARE(DeviceFixture::readfile(device.devicepath() + music + QStringLiteral("one.mp3")),
             DeviceFixture::pattern(40000, 1));
    QCOMPARE(DeviceFixture::readfile(device.devicepath() + music + QStringLiteral("two.mp3")),
             DeviceFixture::pattern(10, 2));
    const QStringList log = window.logLines();
    QCOMPARE(
        log.filter(QRegularExpression(QStringLiteral("^Upload sent, not confirmed: .*: the device said nothing of it$")))
            .size(),
        2);
    QVERIFY(log.contains(QStringLiteral("Done. Disconnecting.")));
    QVERIFY2(log.last().contains(QStringLiteral("2 sent, not confirmed (")), qPrintable(log.last()));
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

void TestWindowRun::stopKeepsTheOldCopy_data()
{
    QTest::addColumn<bool>("escape"); // Esc, or the start button relabelled "Stop"

    QTest::newRow("Esc") << true;
    QTest::newRow("the Stop button") << false;
}

void TestWindowRun::stopKeepsTheOldCopy()
{
    QFETCH(bool, escape);

    // Setup: a book that changed on a slow device; its old copy in the mirror.
    DeviceFixture device(slowdevice(1024, 20));
    const QByteArray old = DeviceFixture::pattern(1000, 7);
    device.putdevicefile(ebook + QStringLiteral("big.pdf"), DeviceFixture::pattern(400000, 1));
    DeviceFixture::writefile(device.mirrorpath(ebook + QStringLiteral("big.pdf")), old);
    QVERIFY(device.listen());
    Tfmain window(writesettings(device));
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *start = window.findChild<QPushButton *>(QStringLiteral("btnmirror"));
    auto *bar = window.findChild<QProgressBar *>(QStringLiteral("pbprogress"));
    QSignalSpy finished(&window.mirrorRun(), &MirrorRun::runFinished);

    // Action: the run is in the middle of the book when it is stopped.
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor(
        [&] { return window.statusText().startsWith(QLatin1String("Down big.pdf")) && bar->value() > 0; }, 20000));
    QCOMPARE(start->text(), QStringLiteral("Stop"));
    if (escape) {
        QTest::keyClick(&window, Qt::Key_Escape);
    } else {
        // A click soon after the start may be the second half of a double click: it stops nothing.
        QTest::qWait(QApplication::doubleClickInterval());
        QTest::mouseClick(start, Qt::LeftButton);
    }
    QVERIFY(finished.wait(10000));

    // Verify: stopped, said so; the old copy whole where it was; nothing half-written beside it.
    QCOMPARE(finished.first().at(0).value<RunOutcome>(), RunOutcome::Abandoned);
    const QStringList log = window.logLines();
    QVERIFY2(log.contains(QStringLiteral("Stopped; run abandoned.")), qPrintable(log.join(QLatin1Char('\n'))));
    QVERIFY2(log.last().startsWith(QStringLiteral("Summary: FAILED, interrupted; ")), qPrintable(log.last()));
    QVERIFY2(window.statusText().startsWith(QStringLiteral("Stopped. nothing downloaded")), qPrintable(window.statusText()));
    QCOMPARE(bar->value(), bar->minimum());
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(ebook + QStringLiteral("big.pdf"))), old);
    QCOMPARE(visiblefiles(device.targetpath() + QStringLiteral("/download") + ebook),
             QStringList{QStringLiteral("big.pdf")});
    QCOMPARE(start->text(), QStringLiteral("Do it!"));
    QVERIFY(!window.mirrorRun().isRunning());
}

void TestWindowRun::overallProgressDuringRun()
{
    // Setup: three files to fetch from a device slow enough to be seen at work.
    DeviceFixture device(slowdevice(4096, 10));
    for (const char *name : {"one.pdf", "two.pdf", "three.pdf"})
        device.putdevicefile(ebook + QLatin1String(name), DeviceFixture::pattern(80000, 3));
    QVERIFY(device.listen());
    Tfmain window(writesettings(device));
    window.show();
    QSignalSpy finished(&window.mirrorRun(), &MirrorRun::runFinished);

    // Action.
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btnmirror")), Qt::LeftButton);

    // Verify: while it fetches, the status line says where the whole run stands.
    const QRegularExpression figures(QStringLiteral("^Down \\S+\\.pdf; [0-2]/3 files, [\\d.]+( kB)?/240\\.0 kB"));
    QVERIFY2(QTest::qWaitFor([&] { return figures.match(window.statusText()).hasMatch() || !finished.isEmpty(); }, 20000),
             qPrintable(window.statusText()));
    QVERIFY2(figures.match(window.statusText()).hasMatch(), qPrintable(window.statusText()));
    QVERIFY(finished.wait(20000));
    QCOMPARE(window.statusText(), QStringLiteral("Done. 3 downloaded (240.0 kB)"));
}

void TestWindowRun::dryRunShowsWhatWouldCome()
{
    // Setup: the sample device and an empty target.
    const QString sample = qEnvironmentVariable("VELLUMSYNC_SAMPLE_DEVICE");
    DeviceFixture device;
    QVERIFY(copytree(sample, device.devicepath()));
    QVERIFY(device.listen());
    Tfmain window(writesettings(device));
    window.show();
    QSignalSpy finished(&window.mirrorRun(), &MirrorRun::runFinished);

    // Action: the menu's dry run.
    window.findChild<QAction *>(QStringLiteral("actdryrun"))->trigger();
    QVERIFY(finished.wait(30000));

    // Verify: the log, folded out, names what would come; nothing came.
    QCOMPARE(finished.first().at(0).value<RunOutcome>(), RunOutcome::Completed);
    QVERIFY(window.findChild<QPlainTextEdit *>(QStringLiteral("mlogmemo"))->isVisible());
    const QStringList log = window.logLines();
    QCOMPARE(log.filter(QRegularExpression(QStringLiteral("^Would download: download/eTablet/var/ebook/reading list\\.txt \\(\\d+ bytes\\)$"))).size(), 1);
    QVERIFY2(log.last().startsWith(QStringLiteral("Summary (dry run): ")), qPrintable(log.last()));
    QVERIFY2(window.statusText().startsWith(QStringLiteral("Done (dry run). ")), qPrintable(window.statusText()));
    QVERIFY(!QFileInfo::exists(device.targetpath() + QStringLiteral("/download")));
}

void TestWindowRun::syncWhenTheDeviceAppears()
{
    // Setup: a notification service on a bus of the test's own; a device whose
    // ports are known but not open yet; a watch that tries every 0.2 s.
    PrivateSessionBus bus;
    if (!bus.running())
        QSKIP(bus.reason().constData());
    FakeNotificationService notifications;
    QVERIFY(bus.serve(notifications));
    DeviceFixture device;
    device.putdevicefile(ebook + QStringLiteral("one.txt"), DeviceFixture::pattern(1000, 1));
    device.putdevicefile(ebook + QStringLiteral("two.txt"), DeviceFixture::pattern(2000, 2));
    const auto [commandport, dataport] = freeports();
    QVERIFY(commandport != 0 && dataport != 0);
    const QString settings = device.targetpath() + QStringLiteral("/../vellumsync.ini");
    DeviceFixture::writefile(settings, "[net]\nIP=127.0.0.1\ncomport=" + QByteArray::number(commandport) + "\ndataport="
                                           + QByteArray::number(dataport) + "\n[folder]\nfolder="
                                           + device.targetpath().toUtf8() + "/\n");
    Tfmain window(settings);
    window.setWatchPace(200, 60000);
    window.show();
    auto *sync = window.findChild<QAction *>(QStringLiteral("actsync"));
    auto *start = window.findChild<QPushButton *>(QStringLiteral("btnmirror"));
    QSignalSpy watching(&window.deviceWatch(), &DeviceWatch::watching);
    QSignalSpy gone(&window.deviceWatch(), &DeviceWatch::gone);

    // Action: "Sync when the device appears"; the window waits.
    sync->trigger();
    QVERIFY(sync->isChecked());
    QVERIFY(QTest::qWaitFor([&] { return window.deviceWatch().failedTries() >= 2; }, 10000));
    QVERIFY2(window.statusText().startsWith(QStringLiteral("Waiting for the device at 127.0.0.1 (Data connection: Connection refused")), qPrintable(window.statusText()));
    QVERIFY(!start->isEnabled());
    QVERIFY(window.logLines().filter(QStringLiteral("Connect failed")).isEmpty());

    // The device appears: one run.
    QVERIFY(serveon(device, commandport, dataport));
    QVERIFY(watching.wait(20000));
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(ebook + QStringLiteral("two.txt"))),
             DeviceFixture::pattern(2000, 2));
    // The status line says the window goes on watching.
    QCOMPARE(window.statusText(), QStringLiteral("Watching the device; last run: 2 downloaded (3.0 kB)"));
    QVERIFY2(window.logLines().first().startsWith(QStringLiteral("Connect to 127.0.0.1:")),
             qPrintable(window.logLines().join(QLatin1Char('\n'))));
    QTRY_COMPARE(notifications.received.size(), 1);
    QCOMPARE(notifications.received.first().appname, QStringLiteral("Vellumsync"));
    QCOMPARE(notifications.received.first().summary, QStringLiteral("Vellumsync: 2 files came in"));
    QCOMPARE(notifications.received.first().body, QStringLiteral("2 downloaded (3.0 kB)"));

    // It goes away, a book changes meanwhile, and it comes back: a second run, once.
    device.simulator.reset();
    QVERIFY(gone.wait(10000));
    QCOMPARE(window.statusText(), QStringLiteral("The device has gone away; waiting for it to come back."));
    device.putdevicefile(ebook + QStringLiteral("two.txt"), DeviceFixture::pattern(2500, 9));
    QVERIFY(serveon(device, commandport, dataport));
    QVERIFY(watching.wait(20000));
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(ebook + QStringLiteral("two.txt"))),
             DeviceFixture::pattern(2500, 9));
    QCOMPARE(window.statusText(), QStringLiteral("Watching the device; last run: 1 downloaded (2.5 kB), 1 already here"));
    QTRY_COMPARE(notifications.received.size(), 2);
    QCOMPARE(notifications.received.last().summary, QStringLiteral("Vellumsync: 1 file came in"));
    QTest::qWait(600);
    QCOMPARE(watching.size(), 2);
    QCOMPARE(notifications.received.size(), 2);

    // The menu entry again: no longer waiting; "Do it!" is back.
    sync->trigger();
    QVERIFY(!sync->isChecked());
    QVERIFY(!window.deviceWatch().isActive());
    QCOMPARE(window.statusText(), QStringLiteral("No longer waiting for the device."));
    QVERIFY(start->isEnabled());
    QCOMPARE(start->text(), QStringLiteral("Do it!"));
}

QTEST_MAIN(TestWindowRun)
#include "tst_windowrun.moc"
