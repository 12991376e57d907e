// SPDX-License-Identifier: GPL-3.0-or-later
// What the command line and the window write besides the mirror, and the one
// run a target takes at a time: the report at whatever stands at its path, on
// a full disk and through standard output; two command lines, and the window
// with a command line, on one target. Each case checks what is on the disk after.

#include "clitesting.h"
#include "devicewatch.h"
#include "mainwindow.h"
#include "mirrorrun.h"
#include "printable.h"
#include "smallfilesystem.h"

#include <QAction>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

const QByteArray oldreport = "{\"the\": \"last run's report\"}\n";

// Answers every message box as soon as it shows and keeps its text.
class MessageBoxCatcher : public QObject
{
public:
    MessageBoxCatcher()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                if (box && box->isVisible()) {
                    texts.append(box->text());
                    box->accept();
                }
            }
        });
        timer.start(5);
    }

    QStringList texts;

private:
    QTimer timer;
};

struct stat statof(const QString &path)
{
    struct stat status = {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Waits until the target's lock file names the process pid as its holder.
bool heldby(const QString &target, qint64 pid)
{
    const QByteArray said = "pid " + QByteArray::number(pid) + '\n';
    return QTest::qWaitFor([&] { return readfile(target + QStringLiteral("/.vellumsync/lock")).startsWith(said); },
                           10000);
}

// Settings at path for another device of its own that mirrors into target: a
// second run meets the first at the target, never at the first one's device.
QString othersettings(const DeviceFixture &other, const QString &target, const QString &path)
{
    DeviceFixture::writefile(path, QStringLiteral("[net]\nIP=127.0.0.1\ncomport=%1\ndataport=%2\n[folder]\nfolder=%3\n"
                                                  "[debug]\ninactivity=60\n")
                                       .arg(other.simulator->commandPort())
                                       .arg(other.simulator->dataPort())
                                       .arg(target)
                                       .toUtf8());
    return path;
}

QString heldsentence(const QString &target, const QString &program, qint64 pid)
{
    return QStringLiteral("The target folder \"%1\" is in use by another run: %2 (process %3), since ")
        .arg(target, program)
        .arg(pid);
}

// A settings file beside dir's that points at another device, with the same
// target folder: one conversation per device is the device's lock's to keep,
// one run per target the target's.
QString othersettings(const DeviceFixture &other, const QString &target)
{
    const QString path = other.targetpath() + QStringLiteral("/../other.ini");
    DeviceFixture::writefile(path, QStringLiteral("[net]\nIP=127.0.0.1\ncomport=%1\ndataport=%2\n[folder]\nfolder=%3\n")
                                       .arg(other.simulator->commandPort())
                                       .arg(other.simulator->dataPort())
                                       .arg(target)
                                       .toUtf8());
    return path;
}

} // namespace

class TestOwnFiles : public QObject
{
    Q_OBJECT

private slots:
    void reportWhereverItGoes_data();
    void reportWhereverItGoes();
    void twoCommandLinesOnOneTarget_data();
    void twoCommandLinesOnOneTarget();
    void windowAndCommandLineOnOneTarget_data();
    void windowAndCommandLineOnOneTarget();
    void windowWhileACommandLineTalksToTheDevice_data();
    void windowWhileACommandLineTalksToTheDevice();
};

void TestOwnFiles::reportWhereverItGoes_data()
{
    QTest::addColumn<QString>("there"); // what stands at the report's path
    QTest::addColumn<int>("exitcode");
    QTest::addColumn<QString>("reason"); // what standard error says, for a report not written

    QTest::newRow("an old report") << "file" << 0 << QString();
    QTest::newRow("a link to the user's file") << "link" << 0 << QString();
    QTest::newRow("a FIFO read by a program") << "fifo" << 0 << QString();
    QTest::newRow("a FIFO nobody reads") << "lonely fifo" << 1 << "it is a FIFO that no program reads from";
    QTest::newRow("a block device") << "block" << 2 << "it is a block device, which the tool never writes";
    QTest::newRow("a null device") << "null" << 0 << QString();
    QTest::newRow("a device that is always full") << "full" << 1 << "No space left on device";
    QTest::newRow("/dev/stdout into a pipe") << "stdout" << 0 << QString();
    QTest::newRow("an old report on a full disk") << "full disk" << 1 << "No space left on device";
}

void TestOwnFiles::reportWhereverItGoes()
{
    QFETCH(QString, there);
    QFETCH(int, exitcode);
    QFETCH(QString, reason);

    // Setup: a device to mirror, and at the report's path what the row says.
    DeviceFixture device;
    QVERIFY(device.listen());
    putfiles(device);
    const QString settings = writesettings(device);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("report.json"));
    const QByteArray encoded = QFile::encodeName(path);
    std::unique_ptr<SmallFileSystem> disk;
    int reader = -1;
    const auto closereader = qScopeGuard([&reader] {
        if (reader >= 0)
            ::close(reader);
    });
    if (there == QLatin1String("file") || there == QLatin1String("full disk")) {
        if (there == QLatin1String("full disk")) {
            disk = std::make_unique<SmallFileSystem>(dir.path(), 64);
            if (!disk->mounted())
                QSKIP(disk->reason().constData());
        }
        QVERIFY(writefile(path, oldreport));
        if (disk)
            QVERIFY(disk->fill());
    } else if (there == QLatin1String("link")) {
        QVERIFY(writefile(dir.filePath(QStringLiteral("mine.json")), oldreport));
        QVERIFY(QFile::link(QStringLiteral("mine.json"), path));
    } else if (there.endsWith(QLatin1String("fifo"))) {
        QCOMPARE(::mkfifo(encoded.constData(), 0600), 0);
        if (there == QLatin1String("fifo"))
            reader = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } else if (there == QLatin1String("null") || there == QLatin1String("full") || there == QLatin1String("block")) {
        // Character devices 1,3 (null) and 1,7 (full); a block device no driver serves.
        const dev_t number = there == QLatin1String("null")   ? makedev(1, 3)
                             : there == QLatin1String("full") ? makedev(1, 7)
                                                              : makedev(0, 0);
        if (::mknod(encoded.constData(), (there == QLatin1String("block") ? S_IFBLK : S_IFCHR) | 0600, number) != 0)
            QSKIP("device nodes can be made by root only");
    } else {
        path = QStringLiteral("/dev/stdout");
    }
    const struct stat before = statof(path);

    // Action: the real command line, its standard output a pipe.
    const CliResult result = runcli({QStringLiteral("--settings"), settings, QStringLiteral("--report"), path});

    // Verify: the status, the reason, and what stands at the path now.
    QCOMPARE(result.exitcode, exitcode);
    if (exitcode == 2) {
        // Known before the run: refused at once, and nothing mirrored.
        QVERIFY2(result.errors.contains(QStringLiteral("vellumsync-cli: --report %1 cannot be written: %2.")
                                            .arg(quoted(path), reason)),
                 qPrintable(result.errors));
        QVERIFY(!QFileInfo::exists(device.mirrorpath(lib + QStringLiteral("two.so"))));
    } else {
        if (!reason.isEmpty()) {
            QVERIFY2(result.errors.contains(QStringLiteral("vellumsync-cli: The report could not be written to %1: %2.")
                                                .arg(path, reason)),
                     qPrintable(result.errors));
        }
        QCOMPARE(DeviceFixture::readfile(device.mirrorpath(lib + QStringLiteral("two.so"))),
                 DeviceFixture::pattern(2000, 2));
    }
    const auto isreport = [](const QByteArray &text) {
        const QJsonObject report = QJsonDocument::fromJson(text).object();
        return report.value(QStringLiteral("outcome")).toString() == QLatin1String("completed")
               && report.value(QStringLiteral("exitstatus")).toInt() == 0;
    };
    if (there == QLatin1String("stdout")) {
        // The report alone takes standard output; the log, its summary included, goes to standard error.
        QVERIFY2(isreport(result.lines.join(QLatin1Char('\n')).toUtf8()),
                 qPrintable(result.lines.join(QLatin1Char('\n'))));
        QVERIFY(result.errorlines.last().startsWith(QLatin1String("Summary: 3 files on the device: ")));
        return;
    }
    const struct stat after = statof(path);
    QCOMPARE(after.st_mode, before.st_mode);
    if (!S_ISREG(before.st_mode) && !S_ISLNK(before.st_mode)) {
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_rdev, before.st_rdev);
    }
    if (there == QLatin1String("file"))
        QVERIFY(isreport(readfile(path)));
    if (there == QLatin1String("full disk"))
        QCOMPARE(readfile(path), oldreport);
    if (there == QLatin1String("link")) {
        QVERIFY(QFileInfo(path).isSymLink());
        QVERIFY(isreport(readfile(dir.filePath(QStringLiteral("mine.json")))));
    }
    if (reader >= 0) {
        QByteArray received(1024 * 1024, '\0');
        const ssize_t count = ::read(reader, received.data(), size_t(received.size()));
        QVERIFY(isreport(received.left(qMax<ssize_t>(count, 0))));
    }
    // Nothing left beside it under a temporary name.
    QStringList expected = {QStringLiteral("report.json")};
    if (there == QLatin1String("link"))
        expected.prepend(QStringLiteral("mine.json"));
    if (there == QLatin1String("full disk"))
        expected.prepend(QStringLiteral(".filler"));
    QCOMPARE(entries(dir.path()), expected);
}

void TestOwnFiles::twoCommandLinesOnOneTarget_data()
{
    QTest::addColumn<int>("ending"); // the signal that ends the first run

    QTest::newRow("the first ended by SIGTERM") << SIGTERM;
    QTest::newRow("the first killed") << SIGKILL;
}

void TestOwnFiles::twoCommandLinesOnOneTarget()
{
    QFETCH(int, ending);

    // Setup: a mirror made once, and a device that then keeps a run waiting.
    DeviceFixture device;
    QVERIFY(device.listen());
    putfiles(device);
    const QString settings = writesettings(device);
    QCOMPARE(runcli({QStringLiteral("--settings"), settings}).exitcode, 0);
    device.putdevicefile(lib + QStringLiteral("two.so"), DeviceFixture::pattern(2500, 5));
    DeviceFaults stalling;
    stalling.stall = true;
    device.simulator->setFaults(stalling);
    RunningCli first({QStringLiteral("--settings"), settings, QStringLiteral("--timeout"), QStringLiteral("60")});
    QVERIFY(first.started());
    QVERIFY(heldby(device.targetpath(), first.process.processId()));

    // Action: a second command line on the same target, with a device of its own.
    DeviceFixture other;
    QVERIFY(other.listen());
    putfiles(other);
    const QString report = device.targetpath() + QStringLiteral("/../second.json");
    const CliResult second = runcli({QStringLiteral("--settings"),
                                     othersettings(other, device.targetpath(), device.targetpath() + QStringLiteral("/../second.ini")),
                                     QStringLiteral("--report"), report});

    // Verify: it did not start, said who holds the target, and left the mirror alone.
    QCOMPARE(second.exitcode, 7);
    QVERIFY2(second.errors.contains(
                 heldsentence(device.targetpath(), QStringLiteral("vellumsync-cli"), first.process.processId())),
             qPrintable(second.errors));
    QVERIFY2(second.summary().startsWith(
                 QLatin1String("Summary: FAILED, another run is using the target folder; took ")),
             qPrintable(second.summary()));
    const QJsonObject json = QJsonDocument::fromJson(readfile(report)).object();
    QCOMPARE(json.value(QStringLiteral("outcome")).toString(), QStringLiteral("target-busy"));
    QCOMPARE(json.value(QStringLiteral("exitstatus")).toInt(), 7);
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(lib + QStringLiteral("two.so"))),
             DeviceFixture::pattern(2000, 2));
    QVERIFY(!QFileInfo::exists(device.targetpath() + QStringLiteral("/versions")));

    // The first run ends, whichever way: the target is free for the next.
    first.signal(ending);
    QCOMPARE(first.finish().exitcode, ending == SIGTERM ? 143 : -1);
    device.simulator->setFaults({});
    const CliResult next = runcli({QStringLiteral("--settings"), settings});
    QCOMPARE(next.exitcode, 0);
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(lib + QStringLiteral("two.so"))),
             DeviceFixture::pattern(2500, 5));
    QCOMPARE(readfile(device.targetpath() + QStringLiteral("/.vellumsync/lock")), QByteArray());
}

void TestOwnFiles::windowAndCommandLineOnOneTarget_data()
{
    QTest::addColumn<bool>("windowfirst");

    QTest::newRow("the window runs, a command line comes") << true;
    QTest::newRow("a command line runs, the window comes") << false;
}

void TestOwnFiles::windowAndCommandLineOnOneTarget()
{
    QFETCH(bool, windowfirst);

    // Setup: a device that keeps the first run waiting.
    DeviceFaults stalling;
    stalling.stall = true;
    DeviceFixture device(stalling);
    QVERIFY(device.listen());
    putfiles(device);
    const QString settings = writesettings(device, QStringLiteral("[debug]\ninactivity=60\n"));
    // The second run comes with a device of its own, to meet the first at the target only.
    DeviceFixture other;
    QVERIFY(other.listen());
    putfiles(other);
    const QString second = othersettings(other, device.targetpath(), device.targetpath() + QStringLiteral("/../second.ini"));
    MessageBoxCatcher boxes;
    Tfmain window(windowfirst ? settings : second);
    window.show();
    auto *start = window.findChild<QPushButton *>(QStringLiteral("btnmirror"));
    QVERIFY(start);

    if (windowfirst) {
        // Action: the window starts a run, then a command line comes.
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY(window.mirrorRun().isRunning());
        QVERIFY(heldby(device.targetpath(), QCoreApplication::applicationPid()));
        const CliResult secondrun = runcli({QStringLiteral("--settings"), second});

        // Verify: the command line did not start, and named the window's program.
        QCOMPARE(secondrun.exitcode, 7);
        const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QVERIFY2(secondrun.errors.contains(heldsentence(device.targetpath(), program, QCoreApplication::applicationPid())),
                 qPrintable(secondrun.errors));
        QVERIFY(window.mirrorRun().isRunning());
        window.mirrorRun().finishrun();
    } else {
        // Action: a command line runs, then "Do it!".
        RunningCli first({QStringLiteral("--settings"), settings});
        QVERIFY(first.started());
        QVERIFY(heldby(device.targetpath(), first.process.processId()));
        QTest::mouseClick(start, Qt::LeftButton);

        // Verify: a message box names the command line; the window can start again.
        QTRY_COMPARE(boxes.texts.size(), 1);
        const QString said = heldsentence(device.targetpath(), QStringLiteral("vellumsync-cli"),
                                          first.process.processId());
        QVERIFY2(boxes.texts.first().startsWith(said), qPrintable(boxes.texts.first()));
        QVERIFY(window.logLines().contains(boxes.texts.first()));
        QVERIFY(window.logLines().last().startsWith(
            QLatin1String("Summary: FAILED, another run is using the target folder; ")));
        QVERIFY(!window.mirrorRun().isRunning());
        QVERIFY(start->isEnabled());
        QVERIFY(first.process.state() == QProcess::Running);
        first.signal(SIGTERM);
        QCOMPARE(first.finish().exitcode, 143);
    }
    QCOMPARE(readfile(device.targetpath() + QStringLiteral("/.vellumsync/lock")), QByteArray());
    QCOMPARE(DeviceFixture::filesbelow(device.targetpath()), QStringList{QStringLiteral("/.vellumsync/lock")});
}

void TestOwnFiles::windowWhileACommandLineTalksToTheDevice_data()
{
    QTest::addColumn<bool>("watching"); // the window syncs when the device appears; else "Do it!"

    QTest::newRow("Do it!") << false;
    QTest::newRow("sync when the device appears") << true;
}

void TestOwnFiles::windowWhileACommandLineTalksToTheDevice()
{
    QFETCH(bool, watching);

    // Setup: a device that sends its files slowly; a command line mirrors it
    // into a target of its own, the window into another.
    DeviceFaults slow;
    slow.slowData = true;
    slow.slowChunkBytes = 4096;
    slow.slowPauseMs = 20;
    DeviceFixture device(slow);
    QVERIFY(device.listen());
    putfiles(device);
    device.putdevicefile(lib + QStringLiteral("big.bin"), DeviceFixture::pattern(200000, 7));
    const QString settings = writesettings(device);
    QTemporaryDir elsewhere;
    const QString clitarget = elsewhere.filePath(QStringLiteral("target"));
    RunningCli cli({QStringLiteral("--settings"), othersettings(device, clitarget)});
    QVERIFY(cli.started());
    const qint64 clipid = cli.process.processId();
    QVERIFY(QTest::qWaitFor([&] { return device.countrequests(QStringLiteral("downloadfile")) > 0; }, 30000));
    MessageBoxCatcher boxes;
    Tfmain window(settings);
    window.setWatchPace(200, 60000);
    window.show();
    QSignalSpy accepted(device.simulator.get(), &DeviceSimulator::commandConnectionAccepted);
    const QString busy = QStringLiteral("The device at \"127.0.0.1\" (ports %1 and %2) is busy: vellumsync-cli (process %3), since ")
                             .arg(device.simulator->commandPort())
                             .arg(device.simulator->dataPort())
                             .arg(clipid);

    if (!watching) {
        // Action: "Do it!" while the command line talks to the device.
        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btnmirror")), Qt::LeftButton);

        // Verify: a box names the command line; the window did not connect, and can start again.
        QTRY_COMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts.first().startsWith(busy) && boxes.texts.first().endsWith(QLatin1String(" is talking to it. This run does not start.")),
                 qPrintable(boxes.texts.first()));
        QVERIFY(window.logLines().last().startsWith(
            QLatin1String("Summary: FAILED, another process is talking to the device; ")));
        QCOMPARE(accepted.size(), 0);
        QVERIFY(!window.mirrorRun().isRunning());
        QCOMPARE(cli.finish().exitcode, 0);
        QVERIFY(!QFileInfo::exists(device.mirrorpath(lib + QStringLiteral("big.bin"))));
        return;
    }

    // Action: the window waits for the device while the command line talks to it.
    QSignalSpy busysignal(&window.deviceWatch(), &DeviceWatch::deviceBusy);
    QSignalSpy watched(&window.deviceWatch(), &DeviceWatch::watching);
    window.findChild<QAction *>(QStringLiteral("actsync"))->trigger();
    QVERIFY(!busysignal.isEmpty() || busysignal.wait(10000));
    QVERIFY2(window.statusText().startsWith(QStringLiteral("Waiting for the device at 127.0.0.1: vellumsync-cli (process %1), since ").arg(clipid)),
             qPrintable(window.statusText()));
    QCOMPARE(accepted.size(), 0);
    const CliResult first = cli.finish();
    QVERIFY(watched.wait(30000));

    // Verify: the command line's run was not cut short; the window's came after it, whole.
    QCOMPARE(first.exitcode, 0);
    QCOMPARE(readfile(clitarget + QStringLiteral("/download") + lib + QStringLiteral("big.bin")), DeviceFixture::pattern(200000, 7));
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(lib + QStringLiteral("big.bin"))), DeviceFixture::pattern(200000, 7));
    QCOMPARE(accepted.size(), 1);
    QVERIFY(boxes.texts.isEmpty());
    window.findChild<QAction *>(QStringLiteral("actsync"))->trigger();
}

QTEST_MAIN(TestOwnFiles)
#include "tst_ownfiles.moc"
