// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicegeneratedfile.h"
#include "rawdeviceclient.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

// Runs the built simulator as a child process and checks it from outside: its output, its exit
// codes and the bytes it sends to a client. Tests that need a serving device go through start(),
// which launches it on free ports and hands both numbers back, and then, apart from the SIGINT
// test, connect a RawDeviceClient to them. The tests for a missing root, the help and the version
// launch the program directly and wait for it to end by itself. A connected client gets two
// greeting frames before any answer, so a test has to take them or count them in. Each test has
// its own process, so no state passes between them.
class TestDeviceExecutable : public QObject
{
    Q_OBJECT

private slots:
    void servesTheSampleTreeAndEndsOnSigterm();
    void sigintEndsItToo();
    void refusesAMissingRoot();
    void helpDescribesTheExchanges();
    void versionIsCapitalV();
    void commandOptionsReachTheDevice_data();
    void commandOptionsReachTheDevice();
    void generatedFileIsNeverHeld();

private:
    // Starts the executable on free ports and reads the ports from its one line of output.
    bool start(QProcess &process, const QStringList &extraArguments, quint16 &commandPort, quint16 &dataPort);
};

// Returns false instead of using QVERIFY, so that the caller's QVERIFY ends the calling test. The
// two ports are written only after the first line has matched. The extra arguments follow the
// fixed ones, which already give the root and both ports.
bool TestDeviceExecutable::start(QProcess &process, const QStringList &extraArguments, quint16 &commandPort,
                                 quint16 &dataPort)
{
    process.start(QStringLiteral(VELLUMSYNC_DEVICE_EXECUTABLE),
                  QStringList{QStringLiteral("--root"), QStringLiteral(VELLUMSYNC_SAMPLE_DEVICE_DIR),
                              QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--dataport"),
                              QStringLiteral("0")}
                      + extraArguments);
    if (!process.waitForStarted())
        return false;
    // Leaving the Running state ends the wait too, so a program that exits at once does not cost
    // the whole timeout. If it left no line, the pattern below fails and the empty line is shown
    // in the warning.
    if (!QTest::qWaitFor([&] { return process.canReadLine() || process.state() != QProcess::Running; }))
        return false;
    const QString line = QString::fromUtf8(process.readLine());
    // The pattern asks for the line feed as well, so a line cut short does not match with only
    // part of the second port number.
    const QRegularExpression format(QStringLiteral("^vellumsync-device: command port (\\d+), data port (\\d+)\n$"));
    const QRegularExpressionMatch match = format.match(line);
    if (!match.hasMatch()) {
        qWarning("unexpected first line: %s", qPrintable(line));
        return false;
    }
    commandPort = quint16(match.captured(1).toUInt());
    dataPort = quint16(match.captured(2).toUInt());
    // Port 0 was only the request for a free port. A device that printed it back would have
    // announced a port nobody can connect to.
    return commandPort != 0 && dataPort != 0;
}

void TestDeviceExecutable::servesTheSampleTreeAndEndsOnSigterm()
{
    QProcess process;
    quint16 commandPort = 0;
    quint16 dataPort = 0;
    QVERIFY(start(process, {}, commandPort, dataPort));

    RawDeviceClient client;
    QVERIFY(client.connectTo(commandPort, dataPort));
    QCOMPARE(client.takeFrame(), RawDeviceClient::frame("EA800\nVellumsync device simulator"));
    QCOMPARE(client.takeFrame(), RawDeviceClient::frame("EA800\nready"));

    QFile sample(QStringLiteral(VELLUMSYNC_SAMPLE_DEVICE_DIR "/eTablet/etc/db/library.db"));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    const QByteArray content = sample.readAll();
    // The size is written out here, in the expected answer and in takeData(). A sample file of
    // another size needs all three changed.
    QCOMPARE(content.size(), 45000);
    const QByteArray md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().toUpper();
    // Folder 12 is /eTablet/etc/db/, so the path /library.db names the file just read from the
    // sample tree. The length and digest come back on the command connection, the content on the
    // data connection.
    client.send("downloadfile\n12\nPath=/library.db\n" + RawDeviceClient::terminator);
    QCOMPARE(client.takeFrame(), RawDeviceClient::frame("downloadfile\n12\n45000\n" + md5));
    QCOMPARE(client.takeData(45000), content);

    process.terminate();
    QVERIFY(process.waitForFinished());
    // A process that dies from an unhandled signal is reported as CrashExit. NormalExit with code
    // 0 therefore shows that the program caught SIGTERM and left its own way.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // start() has already read the line with the ports, so anything left here would be output
    // beyond that one line.
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
}

void TestDeviceExecutable::sigintEndsItToo()
{
    QProcess process;
    quint16 commandPort = 0;
    quint16 dataPort = 0;
    QVERIFY(start(process, {QStringLiteral("--stall")}, commandPort, dataPort));
    // QProcess offers no call for SIGINT, hence kill(). The process must be running: processId()
    // is 0 otherwise, and kill() with 0 signals the whole process group of the test.
    QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

void TestDeviceExecutable::refusesAMissingRoot()
{
    QProcess process;
    // Both ports are given so that the root is the one thing left out. The complaint belongs on
    // standard error, because start() reads standard output for the ports.
    process.start(QStringLiteral(VELLUMSYNC_DEVICE_EXECUTABLE), {QStringLiteral("--port"), QStringLiteral("0"),
                                                                 QStringLiteral("--dataport"), QStringLiteral("0")});
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY(process.exitCode() != 0);
    QVERIFY(process.readAllStandardError().contains("--root"));
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
}

void TestDeviceExecutable::helpDescribesTheExchanges()
{
    QProcess process;
    process.start(QStringLiteral(VELLUMSYNC_DEVICE_EXECUTABLE), {QStringLiteral("--help")});
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitCode(), 0);
    const QByteArray help = process.readAllStandardOutput();
    // The space at the end of "--upload-receipt " matters: without it the longer options such as
    // --upload-receipt-delay would satisfy the search. A text that is not found is printed as the
    // failure message.
    for (const char *text : {"listfile LF id LF N", "xmlfile LF id LF N LF XML", "uploadfile LF stored LF MD5",
                             "uploadfile LF failed LF md5 mismatch", "DIR/eTablet/var/music/", "--hostile-name",
                             "--close-after", "--split-pause", "--after-byte", "--upload-receipt ",
                             "--upload-receipt-delay", "--endless-frame", "--endless-request", "--endless-bytes",
                             "--trickle", "--huge-listing", "\\uHHHH", "lf|nul|none|CHAR", "--size-text",
                             "--generated-file", "no digest", "--data-after-file", "--data-after-file-delay",
                             "--unasked-frame", "--bad-digest", "--corrupt-file", "--close-data-after-receipt",
                             "--upload-read-pause", "--digest-field", "md5|counter|none", "--corrupt-path",
                             "--reply-twice", "--unasked-frame-with-reply", "--data-after-file-count",
                             "no-digest", "--upload-discard", "--upload-failure-words",
                             "--upload-receipt-digest", "right|wrong", "--upload-receipt-late"})
        QVERIFY2(help.contains(text), text);
}

void TestDeviceExecutable::versionIsCapitalV()
{
    // -V is the version in every program of the tool, as --version; -v is not.
    for (const QString &option : {QStringLiteral("-V"), QStringLiteral("--version")}) {
        QProcess process;
        process.start(QStringLiteral(VELLUMSYNC_DEVICE_EXECUTABLE), {option});
        QVERIFY(process.waitForFinished());
        QCOMPARE(process.exitCode(), 0);
        // The whole output is compared, so one more line or a missing line feed fails the test.
        QCOMPARE(process.readAllStandardOutput(), QByteArray("vellumsync-device " VELLUMSYNC_VERSION "\n"));
    }
    QProcess process;
    process.start(QStringLiteral(VELLUMSYNC_DEVICE_EXECUTABLE), {QStringLiteral("-v")});
    QVERIFY(process.waitForFinished());
    QVERIFY(process.exitCode() != 0);
    QVERIFY(process.readAllStandardError().contains("Unknown option 'v'"));
}

void TestDeviceExecutable::commandOptionsReachTheDevice_data()
{
    const QByteArray T = RawDeviceClient::terminator;
    const QByteArray first = "EA800\nVellumsync device simulator";
    const QByteArray second = "EA800\nready";
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected"); // the command connection's bytes after a request for folder 99
    // The NUL is added as a char. Inside a string literal it would end the text there and be lost
    // from the expected bytes.
    QTest::newRow("NUL after the terminator")
        << QStringList{QStringLiteral("--after-byte"), QStringLiteral("nul")}
        << first + T + '\0' + second + T + '\0' + "listfile\n99\n0" + T + '\0';
    // Splitting changes when the bytes arrive, not which ones, so the plain sequence is expected.
    QTest::newRow("paced pieces, nothing after the terminator")
        << QStringList{QStringLiteral("--split-frames"), QStringLiteral("--seed"), QStringLiteral("3"),
                       QStringLiteral("--after-byte"), QStringLiteral("none")}
        << first + T + second + T + "listfile\n99\n0" + T;
    // After the greeting only spaces are expected. Three are enough for the comparison, whatever
    // follows them.
    QTest::newRow("stray spaces")
        << QStringList{QStringLiteral("--trickle"), QStringLiteral("10")}
        << first + T + '\n' + second + T + '\n' + "   ";
    QTest::newRow("a letter after the terminator")
        << QStringList{QStringLiteral("--after-byte"), QStringLiteral("x")}
        << first + T + 'x' + second + T + 'x' + "listfile\n99\n0" + T + 'x';
    // The option holds a backslash and an n where the frame has line feeds, so this row also
    // checks that the device turns the one into the other. The frame comes before the answer to
    // request 1.
    QTest::newRow("a frame nobody asked for")
        << QStringList{QStringLiteral("--unasked-frame"), QStringLiteral("1:status\\nbattery\\n80"),
                       QStringLiteral("--after-byte"), QStringLiteral("~")}
        << first + T + '~' + second + T + '~' + "status\nbattery\n80" + T + '~' + "listfile\n99\n0" + T + '~';
    QTest::newRow("a frame nobody asked for in the answer's write, the answer twice")
        << QStringList{QStringLiteral("--unasked-frame-with-reply"), QStringLiteral("1:status"),
                       QStringLiteral("--reply-twice"), QStringLiteral("1")}
        << first + T + '\n' + second + T + '\n' + "status" + T + '\n' + "listfile\n99\n0" + T + '\n' + "listfile\n99\n0"
               + T + '\n';
}

void TestDeviceExecutable::commandOptionsReachTheDevice()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);
    QProcess process;
    quint16 commandPort = 0;
    quint16 dataPort = 0;
    QVERIFY(start(process, arguments, commandPort, dataPort));
    RawDeviceClient client;
    QVERIFY(client.connectTo(commandPort, dataPort));
    client.send("listfile\n99\n" + RawDeviceClient::terminator);
    // Waiting for at least the expected length and comparing just that many bytes lets the device
    // send more, as with the stray spaces. Folder 99 is not in the folder table, so its listing is
    // announced with length 0.
    QVERIFY(client.waitUntil([&] { return client.commandBytes.size() >= expected.size(); }));
    QCOMPARE(client.commandBytes.left(expected.size()), expected);
    process.terminate();
    QVERIFY(process.waitForFinished());
}

// A file of 5 GiB is made while it is sent: the program's memory stays small.
void TestDeviceExecutable::generatedFileIsNeverHeld()
{
    const QByteArray path = "/eTablet/var/ebook/big.bin";
    QProcess process;
    quint16 commandPort = 0;
    quint16 dataPort = 0;
    QVERIFY(start(process, {QStringLiteral("--generated-file"), QString::fromUtf8(path) + QStringLiteral(":5G")},
                  commandPort, dataPort));
    RawDeviceClient client;
    QVERIFY(client.connectTo(commandPort, dataPort));
    QVERIFY(!client.takeFrame().isEmpty());
    QVERIFY(!client.takeFrame().isEmpty());

    client.send("downloadfile\n0\nPath=/big.bin\n" + RawDeviceClient::terminator);
    // 5 * 1024 * 1024 * 1024 is 5368709120. The digest field after the last line feed is empty.
    QCOMPARE(client.takeFrame(), RawDeviceClient::frame("downloadfile\n0\n5368709120\n"));
    // The first 16 MiB are enough to compare. From here on this name hides the method start().
    const qsizetype start = 16 * 1024 * 1024;
    QByteArray expected(start, Qt::Uninitialized);
    GeneratedFileContent(path).fill(0, expected.data(), expected.size());
    QCOMPARE(client.takeData(start, 20000), expected);

    QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
    QVERIFY(status.open(QIODevice::ReadOnly));
    qint64 peakKib = -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The line holds the peak resident size since the program began, in KiB. From "VmHWM:
        // 9000 kB", mid(6) and trimmed() leave "9000 kB", and the first part gives 9000. Without
        // such a line the value stays -1 and the check below fails.
        if (line.startsWith("VmHWM:"))
            peakKib = line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    QVERIFY2(peakKib > 0 && peakKib < 64 * 1024, qPrintable(QString::number(peakKib)));
    process.terminate();
    QVERIFY(process.waitForFinished());
}

QTEST_GUILESS_MAIN(TestDeviceExecutable)
#include "tst_deviceexecutable.moc"
