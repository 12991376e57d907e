// SPDX-License-Identifier: GPL-3.0-or-later
// vellumsync-cli waiting for the device and watching it, as a child process
// against a simulated device on 127.0.0.1 that comes, goes and comes back.

#include "clitesting.h"
#include "devicelock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>

namespace {

const QString waitingline = QStringLiteral("^Waiting for the device at \"127\\.0\\.0\\.1\" \\(ports \\d+ and \\d+\\): ");
const QString watchingline = QStringLiteral("^Watching for the device to go away \\(a check every 0\\.2 s\\)\\.$");

QJsonObject readreport(const QString &path)
{
    return QJsonDocument::fromJson(readfile(path)).object();
}

// The lines that begin and end each run, in order.
QStringList runbounds(const QStringList &lines)
{
    QStringList bounds;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("Connect to ")))
            bounds << QStringLiteral("connect");
        else if (line.startsWith(QLatin1String("Summary")))
            bounds << QStringLiteral("summary");
    }
    return bounds;
}

} // namespace

class TestWaitAndWatch : public QObject
{
    Q_OBJECT

private slots:
    void waitsForTheDeviceThenMirrors();
    void waitGivesUpAfterItsLimit();
    void waitingLineOnATerminal();
    void failedAttemptsLeaveNoDebugFolders();
    void watchMirrorsEachTimeTheDeviceComesBack();
    void watchRunsAFailedRunAgainLater();
    void signalsEndAWaitOrAWatch_data();
    void signalsEndAWaitOrAWatch();
    void deviceTalkingToAnotherProcess_data();
    void deviceTalkingToAnotherProcess();
    void watchChecksLeaveAnotherRunAlone();
    void dryRunBesideARun();
};

void TestWaitAndWatch::waitsForTheDeviceThenMirrors()
{
    // Setup: a device whose ports are known but not open yet.
    DeviceFixture device;
    putfiles(device);
    const auto [commandport, dataport] = freeports();
    QVERIFY(commandport != 0 && dataport != 0);
    const QString settings = writesettings(device, {}, commandport, dataport);

    // Action: the command line waits; the device starts once it has said so.
    RunningCli cli({QStringLiteral("--settings"), settings, QStringLiteral("--wait"), QStringLiteral("--interval"),
                    QStringLiteral("0.2")});
    QVERIFY(cli.started());
    QVERIFY2(
        cli.waitforlines(waitingline + QStringLiteral("Data connection: Connection refused; trying every 0\\.2 s\\.$")),
        qPrintable(cli.lines().join(QLatin1Char('\n'))));
    serveon(device, commandport, dataport);
    QVERIFY(device.listen());
    const CliResult result = cli.finish();

    // Verify: one complete mirror, and nothing of the failed attempts but the waiting line.
    QCOMPARE(result.exitcode, 0);
    for (const QString &file : DeviceFixture::filesbelow(device.devicepath()))
        QCOMPARE(DeviceFixture::readfile(device.mirrorpath(file)), DeviceFixture::readfile(device.devicepath() + file));
    QCOMPARE(runbounds(result.lines), (QStringList{QStringLiteral("connect"), QStringLiteral("summary")}));
    QVERIFY2(result.summary().startsWith(
                 QLatin1String("Summary: 3 files on the device: 3 downloaded (6.0 kB); took ")),
             qPrintable(result.summary()));
    QVERIFY2(result.errors.isEmpty(), qPrintable(result.errors));
}

void TestWaitAndWatch::waitGivesUpAfterItsLimit()
{
    // Setup: nothing listens on the ports, ever.
    QTemporaryDir dir;
    const QString settings = writeclosedsettings(dir);
    QVERIFY(!settings.isEmpty());
    const QString report = dir.filePath(QStringLiteral("report.json"));

    // Action.
    const CliResult result = runcli({QStringLiteral("--settings"), settings, QStringLiteral("--wait=1"),
                                     QStringLiteral("--interval"), QStringLiteral("0.2"), QStringLiteral("--report"),
                                     report});

    // Verify: status 3 once the second has passed, with the last failure and
    // its hint, once; the summary and the report say so too.
    QCOMPARE(result.exitcode, 3);
    QVERIFY2(result.elapsedms >= 1000, qPrintable(QString::number(result.elapsedms)));
    QCOMPARE(result.errorlines.size(), 3);
    QCOMPARE(result.errorlines.at(0), QStringLiteral("The device did not answer within 1 seconds of waiting."));
    QVERIFY2(result.errorlines.at(1).startsWith(QLatin1String("Connect failed: Data connection: Connection refused")),
             qPrintable(result.errors));
    QVERIFY2(result.errorlines.at(2).startsWith(QLatin1String("Hint: ")), qPrintable(result.errors));
    QVERIFY2(result.summary().startsWith(
                 QLatin1String("Summary: FAILED, could not connect to the device; took ")),
             qPrintable(result.summary()));
    QCOMPARE(result.lines.filter(QRegularExpression(waitingline)).size(), 1);
    const QJsonObject written = readreport(report);
    QCOMPARE(written.value(QStringLiteral("outcome")).toString(), QStringLiteral("connect-failed"));
    QCOMPARE(written.value(QStringLiteral("exitstatus")).toInt(), 3);
    QVERIFY(written.value(QStringLiteral("totals")).toObject().value(QStringLiteral("elapsedms")).toInt() >= 1000);
}

void TestWaitAndWatch::waitingLineOnATerminal()
{
    // Setup: nothing listens; standard error is a terminal 60 columns wide.
    constexpr int columns = 60;
    QTemporaryDir dir;
    const QString settings = writeclosedsettings(dir);
    QVERIFY(!settings.isEmpty());
    Terminal terminal(columns);
    QVERIFY(terminal.isOpen());

    // Action.
    QProcess process;
    terminal.attach(process);
    process.start(QStringLiteral(VELLUMSYNC_CLI), {QStringLiteral("--settings"), settings, QStringLiteral("--wait=2"),
                                                   QStringLiteral("--interval"), QStringLiteral("0.2")});
    QVERIFY(process.waitForStarted());
    terminal.closeslave();
    QVERIFY(QTest::qWaitFor([&] {
        terminal.drain();
        return process.state() == QProcess::NotRunning;
    }, 30000));
    terminal.drain();

    // Verify: a line that counts the seconds stood there, never wider than the
    // terminal; it made way for the failure; no waiting line went to standard output.
    QCOMPARE(process.exitCode(), 3);
    const QStringList draws = progressdraws(QString::fromUtf8(terminal.written));
    QStringList waiting;
    for (const QString &draw : draws) {
        const QString line = draw.section(QLatin1Char('\r'), 0, 0);
        QVERIFY2(line.size() < columns, qPrintable(line));
        if (line.startsWith(QLatin1String("Waiting for the device at 127.0.0.1: ")))
            waiting << line;
    }
    QVERIFY2(!waiting.isEmpty(), qPrintable(draws.join(QLatin1Char('\n'))));
    QVERIFY2(waiting.first().startsWith(QLatin1String("Waiting for the device at 127.0.0.1: 0 s of 2 (")),
             qPrintable(waiting.first()));
    QVERIFY2(waiting.filter(QRegularExpression(QStringLiteral(": 1 s of 2 \\("))).size() > 0,
             qPrintable(waiting.join(QLatin1Char('\n'))));
    QVERIFY2(draws.last().startsWith(QLatin1String("The device did not answer within 2 seconds of waiting.\r\n")),
             qPrintable(draws.last()));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY2(!out.contains(QLatin1String("Waiting for the device")), qPrintable(out));
}

void TestWaitAndWatch::failedAttemptsLeaveNoDebugFolders()
{
    // Setup: a copy of the program in a folder of its own, where --debug makes
    // a time-stamped folder below debug/ for every run.
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("vellumsync-cli"));
    QVERIFY(QFile::copy(QStringLiteral(VELLUMSYNC_CLI), program));
    const QString settings = writeclosedsettings(dir);
    QVERIFY(!settings.isEmpty());

    // Action: a wait of a second, with an attempt every 0.2 seconds.
    const CliResult result = runcli({QStringLiteral("--settings"), settings, QStringLiteral("--debug"),
                                     QStringLiteral("--wait=1"), QStringLiteral("--interval"), QStringLiteral("0.2")},
                                    program);

    // Verify: the attempts took their folders with them.
    QCOMPARE(result.exitcode, 3);
    QCOMPARE(QDir(dir.filePath(QStringLiteral("debug"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
}

void TestWaitAndWatch::watchMirrorsEachTimeTheDeviceComesBack()
{
    // Setup: the device is there from the start.
    DeviceFixture device;
    QVERIFY(device.listen());
    putfiles(device);
    const QString settings = writesettings(device);
    const QString report = device.targetpath() + QStringLiteral("/../report.json");
    RunningCli cli({QStringLiteral("--settings"), settings, QStringLiteral("--watch"), QStringLiteral("--interval"),
                    QStringLiteral("0.2"), QStringLiteral("--report"), report});
    QVERIFY(cli.started());
    QVERIFY2(cli.waitforlines(watchingline), qPrintable(cli.lines().join(QLatin1Char('\n'))));
    QCOMPARE(readreport(report).value(QStringLiteral("totals")).toObject().value(QStringLiteral("downloaded")).toInt(),
             3);

    // Action: a file changes while the device is away, then it comes back.
    const quint16 commandport = device.simulator->commandPort();
    const quint16 dataport = device.simulator->dataPort();
    device.simulator.reset();
    QVERIFY2(cli.waitforlines(QStringLiteral("^The device has gone away: Connection refused\\.$")),
             qPrintable(cli.lines().join(QLatin1Char('\n'))));
    const QByteArray before = DeviceFixture::pattern(1000, 1);
    const QByteArray after = DeviceFixture::pattern(1500, 9);
    device.putdevicefile(lib + QStringLiteral("one.so"), after);
    serveon(device, commandport, dataport);
    QVERIFY(device.listen());
    QVERIFY2(cli.waitforlines(watchingline, 2), qPrintable(cli.lines().join(QLatin1Char('\n'))));
    const QJsonObject second = readreport(report);
    cli.signal(SIGINT);
    const CliResult result = cli.finish();

    // Verify: two runs, one after the other; the second fetched the changed
    // file and kept the copy it replaced with the same bytes.
    QCOMPARE(result.exitcode, 130);
    QCOMPARE(runbounds(result.lines), (QStringList{QStringLiteral("connect"), QStringLiteral("summary"),
                                                   QStringLiteral("connect"), QStringLiteral("summary")}));
    const QStringList summaries = result.lines.filter(QRegularExpression(QStringLiteral("^Summary")));
    QVERIFY2(summaries.last().startsWith(QLatin1String(
                 "Summary: 3 files on the device: 1 downloaded (1.5 kB), 2 already here, 1 earlier copies kept in versions/; took ")),
             qPrintable(summaries.last()));
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(lib + QStringLiteral("one.so"))), after);
    QCOMPARE(second.value(QStringLiteral("totals")).toObject().value(QStringLiteral("versionskept")).toInt(), 1);
    QString versionpath;
    for (const QJsonValue &file : second.value(QStringLiteral("files")).toArray()) {
        if (file.toObject().value(QStringLiteral("outcome")).toString() == QLatin1String("downloaded"))
            versionpath = file.toObject().value(QStringLiteral("versionpath")).toString();
    }
    QVERIFY2(versionpath.startsWith(QDir::cleanPath(device.targetpath()) + QStringLiteral("/versions/")),
             qPrintable(versionpath));
    QVERIFY(versionpath.endsWith(QStringLiteral("/download") + lib + QStringLiteral("one.so")));
    QCOMPARE(DeviceFixture::readfile(versionpath), before);
    QVERIFY2(result.errors.contains(QLatin1String("Interrupted; no longer watching the device.")),
             qPrintable(result.errors));
}

void TestWaitAndWatch::watchRunsAFailedRunAgainLater()
{
    // Setup: a device that breaks the protocol on its first download.
    DeviceFaults faults;
    faults.badLengthOn = DeviceFaults::Transfer::File;
    faults.badLength = DeviceFaults::BadLength::Negative;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    putfiles(device);
    RunningCli cli({QStringLiteral("--settings"), writesettings(device), QStringLiteral("--watch"),
                    QStringLiteral("--interval"), QStringLiteral("0.2"), QStringLiteral("--retry-after"),
                    QStringLiteral("1")});
    QVERIFY(cli.started());
    QVERIFY2(cli.waitforlines(
                 QStringLiteral("^The next run comes when the device has gone away and is back, or in 1 s\\.$")),
             qPrintable(cli.lines().join(QLatin1Char('\n'))));

    // Action: the device is mended but stays; the retry interval passes.
    device.simulator->setFaults({});
    QVERIFY2(cli.waitforlines(QStringLiteral("^Summary"), 2), qPrintable(cli.lines().join(QLatin1Char('\n'))));
    cli.signal(SIGTERM);
    const CliResult result = cli.finish();

    // Verify: the failed run was not repeated at once, but once, after the interval.
    QCOMPARE(result.exitcode, 143);
    QCOMPARE(runbounds(result.lines), (QStringList{QStringLiteral("connect"), QStringLiteral("summary"),
                                                   QStringLiteral("connect"), QStringLiteral("summary")}));
    const QStringList summaries = result.lines.filter(QRegularExpression(QStringLiteral("^Summary")));
    QVERIFY2(summaries.first().startsWith(QLatin1String("Summary: FAILED, the device broke the protocol; ")),
             qPrintable(summaries.first()));
    QVERIFY2(summaries.last().startsWith(QLatin1String("Summary: 3 files on the device: 3 downloaded")),
             qPrintable(summaries.last()));
    QVERIFY(result.lines.contains(QLatin1String("Running again, 1 s after the failed run.")));
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(lib + QStringLiteral("two.so"))),
             DeviceFixture::pattern(2000, 2));
}

void TestWaitAndWatch::signalsEndAWaitOrAWatch_data()
{
    QTest::addColumn<QString>("mode");   // --wait (nothing listens) or --watch (after a run)
    QTest::addColumn<int>("signalnumber");
    QTest::addColumn<int>("exitcode");
    QTest::addColumn<QString>("message");

    QTest::newRow("waiting, SIGINT") << "--wait" << int(SIGINT) << 130 << "Interrupted; no longer waiting for the device.";
    QTest::newRow("waiting, SIGTERM") << "--wait" << int(SIGTERM) << 143 << "Terminated; no longer waiting for the device.";
    QTest::newRow("waiting, SIGHUP") << "--wait" << int(SIGHUP) << 129 << "Hangup; no longer waiting for the device.";
    QTest::newRow("watching, SIGINT") << "--watch" << int(SIGINT) << 130 << "Interrupted; no longer watching the device.";
    QTest::newRow("watching, SIGTERM") << "--watch" << int(SIGTERM) << 143 << "Terminated; no longer watching the device.";
    QTest::newRow("watching, SIGHUP") << "--watch" << int(SIGHUP) << 129 << "Hangup; no longer watching the device.";
}

void TestWaitAndWatch::signalsEndAWaitOrAWatch()
{
    QFETCH(QString, mode);
    QFETCH(int, signalnumber);
    QFETCH(int, exitcode);
    QFETCH(QString, message);

    // Setup: waiting for a device that is not there, or watching one after its run.
    DeviceFixture device;
    QVERIFY(device.listen());
    putfiles(device);
    const QString settings = mode == QLatin1String("--wait") ? writesettings(device, {}, closedport(), closedport())
                                              : writesettings(device);
    RunningCli cli({QStringLiteral("--settings"), settings, mode, QStringLiteral("--interval"), QStringLiteral("0.2")});
    QVERIFY(cli.started());
    QVERIFY2(cli.waitforlines(mode == QLatin1String("--wait") ? waitingline : watchingline),
             qPrintable(cli.lines().join(QLatin1Char('\n'))));

    // Action.
    cli.signal(signalnumber);
    const CliResult result = cli.finish(10000);

    // Verify: it ended at once with the signal's status and said why; a wait
    // for one run ends with that run's summary, a watch had its runs' summaries.
    QCOMPARE(result.exitcode, exitcode);
    QVERIFY2(result.errorlines.contains(message), qPrintable(result.errors));
    const QStringList summaries = result.lines.filter(QRegularExpression(QStringLiteral("^Summary")));
    QCOMPARE(summaries.size(), 1);
    QVERIFY2(summaries.first().startsWith(mode == QLatin1String("--wait")
                                              ? QLatin1String("Summary: FAILED, interrupted; took ")
                                              : QLatin1String("Summary: 3 files on the device: ")),
             qPrintable(summaries.first()));
}

void TestWaitAndWatch::deviceTalkingToAnotherProcess_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("letgo"); // the other process lets go of the device once this one waits
    QTest::addColumn<int>("exitcode");
    QTest::addColumn<QString>("message"); // on standard error; <holder> the other process

    const QString busy = QStringLiteral("The device at \"127.0.0.1\" (ports <ports>) is busy: <holder> is talking to "
                                        "it. This run does not start.");
    QTest::newRow("run") << QStringList() << false << 8 << busy;
    QTest::newRow("dry run") << QStringList{QStringLiteral("--dry-run")} << false << 8 << busy;
    QTest::newRow("refetch") << QStringList{QStringLiteral("--refetch"), QStringLiteral("*.so")} << false << 8 << busy;
    QTest::newRow("wait with a limit") << QStringList{QStringLiteral("--wait=1")} << false << 8
                                       << "The device was busy for all 1 seconds of waiting: <holder> is talking to it.";
    QTest::newRow("wait for its turn") << QStringList{QStringLiteral("--wait")} << true << 0 << "";
}

void TestWaitAndWatch::deviceTalkingToAnotherProcess()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, letgo);
    QFETCH(int, exitcode);
    QFETCH(QString, message);

    // Setup: a device, and this process talking to it (the command line shares the runtime folder).
    DeviceFixture device;
    QVERIFY(device.listen());
    putfiles(device);
    const RunOptions options = device.options();
    DeviceLock other;
    QCOMPARE(other.take(options.address, options.commandport, options.dataport), DeviceLock::Result::Taken);
    QSignalSpy accepted(device.simulator.get(), &DeviceSimulator::commandConnectionAccepted);
    const QString holder = QStringLiteral("%1 (process %2), since ")
                               .arg(QCoreApplication::applicationName())
                               .arg(QCoreApplication::applicationPid());
    message.replace(QLatin1String("<ports>"), QStringLiteral("%1 and %2").arg(options.commandport).arg(options.dataport));

    // Action.
    const bool waits = !arguments.filter(QRegularExpression(QStringLiteral("^--wait"))).isEmpty();
    RunningCli cli(QStringList{QStringLiteral("--settings"), writesettings(device)} + arguments
                   + (waits ? QStringList{QStringLiteral("--interval"), QStringLiteral("0.2")} : QStringList()));
    QVERIFY(cli.started());
    if (letgo) {
        QVERIFY2(cli.waitforlines(QStringLiteral("^The device at \"127\\.0\\.0\\.1\" \\(ports \\d+ and \\d+\\) is busy: ")
                                  + QRegularExpression::escape(holder)
                                  + QStringLiteral(".* is talking to it; waiting for its turn\\.$")),
                 qPrintable(cli.lines().join(QLatin1Char('\n'))));
        QCOMPARE(accepted.size(), 0);
        other.release();
    }
    const CliResult result = cli.finish();

    // Verify: while this process held the device, nothing reached it; the
    // command line said who talks to it, and ran only once it was free.
    QCOMPARE(result.exitcode, exitcode);
    if (exitcode == 8) {
        QCOMPARE(accepted.size(), 0);
        const qsizetype at = message.indexOf(QLatin1String("<holder>"));
        const QStringList found = result.errorlines.filter(message.left(at) + holder);
        QVERIFY2(found.size() == 1, qPrintable(result.errors));
        QVERIFY2(found.first().endsWith(message.mid(at + 8)), qPrintable(found.first()));
        QVERIFY(DeviceFixture::filesbelow(device.targetpath() + QStringLiteral("/download")).isEmpty());
        QVERIFY2(result.summary().startsWith(QLatin1String("Summary")) && result.summary().contains(
                     QLatin1String("FAILED, another process is talking to the device; took ")),
                 qPrintable(result.summary()));
    } else {
        QCOMPARE(accepted.size(), 1);
        QVERIFY2(result.summary().startsWith(QLatin1String("Summary: 3 files on the device: 3 downloaded")),
                 qPrintable(result.summary()));
        QCOMPARE(DeviceFixture::readfile(device.mirrorpath(lib + QStringLiteral("three.so"))), DeviceFixture::pattern(3000, 3));
    }
}

void TestWaitAndWatch::watchChecksLeaveAnotherRunAlone()
{
    // Setup: a device that sends its files slowly, watched by one command line
    // after its first run into one target.
    DeviceFaults faults;
    faults.slowData = true;
    faults.slowChunkBytes = 4096;
    faults.slowPauseMs = 20;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    putfiles(device);
    device.putdevicefile(lib + QStringLiteral("big.bin"), DeviceFixture::pattern(200000, 7));
    RunningCli watching({QStringLiteral("--settings"), writesettings(device), QStringLiteral("--watch"),
                         QStringLiteral("--interval"), QStringLiteral("0.2")});
    QVERIFY(watching.started());
    QVERIFY2(watching.waitforlines(watchingline), qPrintable(watching.lines().join(QLatin1Char('\n'))));

    // Action: another command line fetches a file again into another target,
    // for longer than several of the watch's checks.
    QTemporaryDir other;
    const QString settings = other.filePath(QStringLiteral("other.ini"));
    QVERIFY(writefile(settings, QStringLiteral("[net]\nIP=127.0.0.1\ncomport=%1\ndataport=%2\n[folder]\nfolder=%3\n")
                                    .arg(device.simulator->commandPort())
                                    .arg(device.simulator->dataPort())
                                    .arg(other.filePath(QStringLiteral("target")))
                                    .toUtf8()));
    // What reached the device, in order: a connection ("accept", the run's
    // or a check's) or a request (only a run sends one).
    QStringList events;
    connect(device.simulator.get(), &DeviceSimulator::commandConnectionAccepted, this,
            [&events] { events << QStringLiteral("accept"); });
    connect(device.simulator.get(), &DeviceSimulator::requestReceived, this,
            [&events] { events << QStringLiteral("request"); });
    const CliResult result = runcli({QStringLiteral("--settings"), settings, QStringLiteral("--refetch"), QStringLiteral("*.bin")});
    const QStringList duringrun = events;
    // The watch goes on checking once the run has let go of the device.
    QVERIFY(QTest::qWaitFor([&] { return events.size() > duringrun.size(); }, 10000));
    const QStringList afterrun = events.mid(duringrun.size());
    watching.signal(SIGTERM);
    const CliResult watched = watching.finish();

    // Verify: from the run's first request to its end no other connection
    // reached the device, and the run completed; the watch neither ran again
    // nor lost sight of the device.
    const qsizetype first = duringrun.indexOf(QStringLiteral("request"));
    QVERIFY2(first > 0 && duringrun.at(first - 1) == QLatin1String("accept"), qPrintable(duringrun.join(QLatin1Char(' '))));
    QCOMPARE(duringrun.mid(first).count(QStringLiteral("accept")), 0);
    // 15 listings and 4 downloads.
    QCOMPARE(duringrun.mid(first), QStringList(19, QStringLiteral("request")));
    QCOMPARE(afterrun, QStringList{QStringLiteral("accept")});
    QCOMPARE(result.exitcode, 0);
    QVERIFY2(result.summary().startsWith(QLatin1String("Summary: 4 files on the device: 4 downloaded")),
             qPrintable(result.summary()));
    QCOMPARE(readfile(other.filePath(QStringLiteral("target/download")) + lib + QStringLiteral("big.bin")),
             DeviceFixture::pattern(200000, 7));
    QVERIFY2(!result.errors.contains(QLatin1String("replaced")), qPrintable(result.errors));
    QCOMPARE(watched.exitcode, 143);
    QCOMPARE(runbounds(watched.lines), (QStringList{QStringLiteral("connect"), QStringLiteral("summary")}));
    QVERIFY2(!watched.lines.join(QLatin1Char('\n')).contains(QLatin1String("has gone away")),
             qPrintable(watched.lines.join(QLatin1Char('\n'))));
}

void TestWaitAndWatch::dryRunBesideARun()
{
    // Setup: a device that sends its files slowly, and a run under way.
    DeviceFaults faults;
    faults.slowData = true;
    faults.slowChunkBytes = 4096;
    faults.slowPauseMs = 20;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    device.putdevicefile(lib + QStringLiteral("big.bin"), DeviceFixture::pattern(200000, 7));
    const QString settings = writesettings(device);
    RunningCli running({QStringLiteral("--settings"), settings});
    QVERIFY(running.started());
    const qint64 runner = running.process.processId();
    QVERIFY(QTest::qWaitFor([&] { return device.countrequests(QStringLiteral("downloadfile")) > 0; }, 30000));

    // Action: a dry run of the same device while the run downloads.
    const CliResult dry = runcli({QStringLiteral("--settings"), settings, QStringLiteral("--dry-run")});
    const CliResult run = running.finish();

    // Verify: the dry run said who talks to the device and did not start; the run completed.
    QCOMPARE(dry.exitcode, 8);
    QVERIFY2(dry.errors.contains(QStringLiteral("is busy: vellumsync-cli (process %1), since ").arg(runner)),
             qPrintable(dry.errors));
    QCOMPARE(run.exitcode, 0);
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(lib + QStringLiteral("big.bin"))), DeviceFixture::pattern(200000, 7));
    QCOMPARE(device.countrequests(QStringLiteral("downloadfile")), 1);
}

QTEST_GUILESS_MAIN(TestWaitAndWatch)
#include "tst_waitandwatch.moc"
