// vellumsync-cli as a child process against the simulated device on 127.0.0.1.

#include "devicefixture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QDirIterator>
#include <QTcpServer>
#include <QTest>

#include <csignal>

namespace {

const QString notes = QStringLiteral("/mnt/extsdcard/note/");
const QString lib = QStringLiteral("/usr/local/eTablet/lib/");

struct CliResult
{
    int exitcode = -1;
    QStringList lines;
    QString errors;

    QString summary() const
    {
        const QStringList found = lines.filter(QRegularExpression("^Summary"));
        return found.isEmpty() ? QString() : found.last();
    }
};

// A settings file that points at the fixture's simulator.
QString writesettings(const DeviceFixture &device, const QString &extra = {})
{
    const QString path = device.targetpath() + "/../vellumsync.ini";
    DeviceFixture::writefile(path, QStringLiteral("[net]\nIP=127.0.0.1\ncomport=%1\ndataport=%2\n"
                                                  "[folder]\nfolder=%3\n%4")
                                       .arg(device.simulator->commandPort())
                                       .arg(device.simulator->dataPort())
                                       .arg(device.targetpath(), extra)
                                       .toUtf8());
    return path;
}

CliResult runcli(const QStringList &arguments, int timeoutms = 60000)
{
    QProcess process;
    process.start(QStringLiteral(VELLUMSYNC_CLI), arguments);
    CliResult result;
    if (!process.waitForStarted())
        return result;
    // The simulator lives in this process: keep its event loop turning.
    if (!QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, timeoutms)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitcode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    result.errors = QString::fromUtf8(process.readAllStandardError());
    return result;
}

void putfiles(const DeviceFixture &device)
{
    device.putdevicefile(lib + "one.so", DeviceFixture::pattern(1000, 1));
    device.putdevicefile(lib + "two.so", DeviceFixture::pattern(2000, 2));
    device.putdevicefile(lib + "three.so", DeviceFixture::pattern(3000, 3));
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void fullMirrorAndSummary();
    void dryRunWritesNothingAndListsWhatARunFetches();
    void exitStatuses_data();
    void exitStatuses();
    void badUsage_data();
    void badUsage();
    void optionsOverrideTheSettingsFile();
    void quietPrintsErrorsAndSummaryOnly();
    void sigtermLeavesNoPartialFile();
};

void TestCommandLine::fullMirrorAndSummary()
{
    DeviceFixture device;
    QVERIFY(device.listen());
    putfiles(device);
    device.putdevicefile(notes + "n.note", "note");
    const QString settings = writesettings(device);

    const CliResult result = runcli({"--settings", settings});
    QCOMPARE(result.exitcode, 0);
    QVERIFY(result.lines.contains("Downloaded: two.so (2000 bytes)"));
    QVERIFY(result.lines.contains("Done. Disconnecting."));
    // n.note is listed twice: in its own folder and in /mnt/extsdcard/.
    QVERIFY2(result.summary().startsWith("Summary: 15 folders listed, 5 files listed: 4 downloaded (6004 bytes), "
                                         "0 present, 1 listed again, 0 refused, 0 failed; 0 uploaded (0 bytes); "),
             qPrintable(result.summary()));
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(lib + "three.so")), DeviceFixture::pattern(3000, 3));
    // Standard error is not a terminal here: no progress line.
    QVERIFY(result.errors.isEmpty());
}

void TestCommandLine::dryRunWritesNothingAndListsWhatARunFetches()
{
    DeviceFixture device;
    QVERIFY(device.listen());
    putfiles(device);
    device.putdevicefile(notes + "n.note", "note");
    const QString settings = writesettings(device);
    DeviceFixture::writefile(device.mirrorpath(lib + "one.so"), DeviceFixture::pattern(1000, 1));
    const QStringList before = DeviceFixture::filesbelow(device.targetpath() + "/..");

    const CliResult dry = runcli({"--settings", settings, "--dry-run", "--debug"});
    QCOMPARE(dry.exitcode, 0);
    QCOMPARE(DeviceFixture::filesbelow(device.targetpath() + "/.."), before);
    QCOMPARE(device.countrequests("downloadfile"), 0);
    QStringList planned;
    for (const QString &line : dry.lines.filter(QRegularExpression("^Would download: ")))
        planned << line.mid(QStringLiteral("Would download: ").size()).section(" (", 0, 0);
    planned.sort();
    QVERIFY2(dry.summary().startsWith("Summary (dry run): 15 folders listed, 5 files listed: 3 to download (5004 bytes), "
                                      "0 to check, 1 present, 1 listed again, 0 refused, 0 failed; 0 to upload; "),
             qPrintable(dry.summary()));

    const CliResult real = runcli({"--settings", settings});
    QCOMPARE(real.exitcode, 0);
    QStringList fetched;
    for (const QByteArray &request : device.simulator->receivedRequests()) {
        if (request.startsWith("downloadfile"))
            fetched << QString::fromUtf8(request.mid(request.indexOf("Path=") + 5).split('\n').first());
    }
    QStringList plannednames;
    for (const QString &path : planned)
        plannednames << path.section('/', -1);
    plannednames.sort();
    for (QString &name : fetched)
        name = name.section('/', -1);
    fetched.sort();
    QCOMPARE(fetched, plannednames);
}

void TestCommandLine::exitStatuses_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("exitcode");
    QTest::newRow("clean run") << "none" << 0;
    QTest::newRow("connection refused") << "refused" << 3;
    QTest::newRow("protocol error") << "negative length" << 4;
    QTest::newRow("hostile name refused") << "hostile" << 5;
    QTest::newRow("device stops answering") << "stall" << 6;
}

void TestCommandLine::exitStatuses()
{
    QFETCH(QString, fault);
    QFETCH(int, exitcode);
    DeviceFaults faults;
    if (fault == "negative length") {
        faults.badLengthOn = DeviceFaults::Transfer::File;
        faults.badLength = DeviceFaults::BadLength::Negative;
    } else if (fault == "hostile") {
        faults.hostileNames = {"../../outside.txt"};
    } else if (fault == "stall") {
        faults.stall = true;
        faults.stallOnlyRequest = 3;
    }
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    putfiles(device);
    QString settings = writesettings(device);
    if (fault == "refused") {
        // Ports nothing listens on any more.
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        settings = device.targetpath() + "/../refused.ini";
        DeviceFixture::writefile(settings, QStringLiteral("[net]\nIP=127.0.0.1\ncomport=%1\ndataport=%1\n[folder]\nfolder=%2\n")
                                               .arg(port)
                                               .arg(device.targetpath())
                                               .toUtf8());
    }
    const CliResult result = runcli({"--settings", settings, "--timeout", "1"});
    QCOMPARE(result.exitcode, exitcode);
    QVERIFY(!result.summary().isEmpty());
    QVERIFY(!QFile::exists(device.targetpath() + "/../../outside.txt"));
}

void TestCommandLine::badUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unknown option") << QStringList{"--frobnicate"};
    QTest::newRow("stray argument") << QStringList{"now"};
    QTest::newRow("missing settings file") << QStringList{"--settings", "/nonexistent/vellumsync.ini"};
    QTest::newRow("timeout not a number") << QStringList{"--timeout", "soon"};
    QTest::newRow("maxexplore not a number") << QStringList{"--maxexplore", "many"};
    QTest::newRow("upload both ways") << QStringList{"--upload", "--no-upload"};
}

void TestCommandLine::badUsage()
{
    QFETCH(QStringList, arguments);
    const CliResult result = runcli(arguments);
    QCOMPARE(result.exitcode, 2);
    QVERIFY(result.errors.contains("vellumsync-cli: "));
}

void TestCommandLine::optionsOverrideTheSettingsFile()
{
    DeviceFixture device;
    QVERIFY(device.listen());
    putfiles(device);
    // The file points at a port nothing listens on and at another target.
    const QString settings = device.targetpath() + "/../settings.ini";
    const QByteArray content = "; hand-written\n[net]\nIP=127.0.0.1\ncomport=1\ndataport=1\n"
                               "[folder]\nfolder=/nonexistent/elsewhere\n[debug]\nexplore=1\nmaxexplore=3\n";
    DeviceFixture::writefile(settings, content);

    const CliResult result = runcli({"--settings", settings, "--port", QString::number(device.simulator->commandPort()),
                                     "--dataport", QString::number(device.simulator->dataPort()), "--target",
                                     device.targetpath(), "--maxexplore", "40"});
    QCOMPARE(result.exitcode, 0);
    QCOMPARE(device.countrequests("listfile") + device.countrequests("xmlfile"), 41);
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(lib + "one.so")), DeviceFixture::pattern(1000, 1));
    QCOMPARE(DeviceFixture::readfile(settings), content);
}

void TestCommandLine::quietPrintsErrorsAndSummaryOnly()
{
    DeviceFaults faults;
    faults.hostileNames = {"/absolute.txt"};
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    putfiles(device);
    const CliResult result = runcli({"--settings", writesettings(device), "--quiet"});
    QCOMPARE(result.exitcode, 5);
    QVERIFY(!result.lines.isEmpty());
    for (const QString &line : result.lines)
        QVERIFY2(line.startsWith("Refused: ") || line.startsWith("Summary: "), qPrintable(line));
    QVERIFY(result.lines.last().startsWith("Summary: "));
    QVERIFY(QFile::exists(device.mirrorpath(lib + "two.so")));
}

void TestCommandLine::sigtermLeavesNoPartialFile()
{
    DeviceFaults faults;
    faults.slowData = true;
    faults.slowChunkBytes = 64 * 1024;
    faults.slowPauseMs = 5;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    const QByteArray big = DeviceFixture::pattern(16 * 1024 * 1024, 4);
    device.putdevicefile(lib + "big.bin", big);
    const QString settings = writesettings(device);

    QProcess process;
    process.start(QStringLiteral(VELLUMSYNC_CLI), {"--settings", settings});
    QVERIFY(process.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return device.countrequests("downloadfile") == 1; }, 20000));
    // Let some of the file arrive before the signal.
    QTest::qWait(100);
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 143);
    QVERIFY(QString::fromUtf8(process.readAllStandardOutput()).contains("Terminated; run abandoned."));
    QVERIFY(!QFile::exists(device.mirrorpath(lib + "big.bin")));
    QCOMPARE(QDir(device.mirrorpath(lib)).entryList(QDir::Files | QDir::Hidden), QStringList());

    device.simulator->setFaults({});
    const CliResult again = runcli({"--settings", settings});
    QCOMPARE(again.exitcode, 0);
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(lib + "big.bin")), big);
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
