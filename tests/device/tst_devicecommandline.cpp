#include "devicecommandline.h"

#include <QCommandLineParser>
#include <QTemporaryDir>
#include <QTest>

class TestDeviceCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void faultOptions();
    void refusedValues_data();
    void refusedValues();
    void escapes_data();
    void escapes();

private:
    bool parse(const QStringList &arguments, DeviceOptions &options, QString &error);
    QTemporaryDir root;
};

bool TestDeviceCommandLine::parse(const QStringList &arguments, DeviceOptions &options, QString &error)
{
    QCommandLineParser parser;
    addDeviceOptions(parser);
    if (!parser.parse(QStringList{"vellumsync-device"} + arguments)) {
        error = parser.errorText();
        return false;
    }
    return readDeviceOptions(parser, options, error);
}

void TestDeviceCommandLine::defaults()
{
    DeviceOptions options;
    QString error;
    QVERIFY2(parse({"--root", root.path()}, options, error), qPrintable(error));
    QCOMPARE(options.root, root.path());
    QCOMPARE(options.host, QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(options.commandPort, quint16(20000));
    QCOMPARE(options.dataPort, quint16(20001));
    const DeviceFaults &faults = options.faults;
    QVERIFY(!faults.splitFrames && !faults.greetingsInOneWrite && !faults.singleGreeting && !faults.stall);
    QVERIFY(!faults.slowData && !faults.dataBeforeReply);
    QCOMPARE(faults.closeDuring, DeviceFaults::Transfer::None);
    QCOMPARE(faults.lengthDeltaOn, DeviceFaults::Transfer::None);
    QCOMPARE(faults.badLengthOn, DeviceFaults::Transfer::None);
    QCOMPARE(faults.malformedListing, DeviceFaults::MalformedListing::None);
    QVERIFY(faults.hostileNames.isEmpty());
    QCOMPARE(faults.listingFaultFolder, DeviceFaults::anyFolder);
}

void TestDeviceCommandLine::faultOptions()
{
    DeviceOptions options;
    QString error;
    QVERIFY2(parse({"--root", root.path(), "--port", "0", "--dataport", "4711", "--split-frames", "--seed", "9",
                    "--greetings-in-one-write", "--single-greeting", "--stall-request", "3", "--slow-data",
                    "--slow-chunk", "64", "--slow-pause", "5", "--data-before-reply", "--close-after",
                    "upload:100", "--length-delta", "listing:-7", "--bad-length", "file:text",
                    "--malformed-listing", "broken-xml", "--hostile-name", "../a", "--hostile-name", "b\\0c",
                    "--listing-fault-folder", "6"},
                   options, error),
             qPrintable(error));
    QCOMPARE(options.commandPort, quint16(0));
    QCOMPARE(options.dataPort, quint16(4711));
    const DeviceFaults &faults = options.faults;
    QVERIFY(faults.splitFrames);
    QCOMPARE(faults.randomSeed, 9u);
    QVERIFY(faults.greetingsInOneWrite);
    QVERIFY(faults.singleGreeting);
    QVERIFY(faults.stall);
    QCOMPARE(faults.stallOnlyRequest, 3);
    QVERIFY(faults.slowData);
    QCOMPARE(faults.slowChunkBytes, 64);
    QCOMPARE(faults.slowPauseMs, 5);
    QVERIFY(faults.dataBeforeReply);
    QCOMPARE(faults.closeDuring, DeviceFaults::Transfer::Upload);
    QCOMPARE(faults.closeAfterBytes, 100);
    QCOMPARE(faults.lengthDeltaOn, DeviceFaults::Transfer::Listing);
    QCOMPARE(faults.lengthDelta, -7);
    QCOMPARE(faults.badLengthOn, DeviceFaults::Transfer::File);
    QCOMPARE(faults.badLength, DeviceFaults::BadLength::NonNumeric);
    QCOMPARE(faults.malformedListing, DeviceFaults::MalformedListing::BrokenXml);
    QCOMPARE(faults.hostileNames, (QList<QByteArray>{"../a", QByteArray("b\0c", 3)}));
    QCOMPARE(faults.listingFaultFolder, 6);
}

void TestDeviceCommandLine::refusedValues_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no root") << QStringList{};
    QTest::newRow("root missing") << QStringList{"--root", "/nonexistent/device/root"};
    QTest::newRow("host not an address") << QStringList{"--host", "device.local"};
    QTest::newRow("port too large") << QStringList{"--port", "70000"};
    QTest::newRow("data port not a number") << QStringList{"--dataport", "x"};
    QTest::newRow("stall request 0") << QStringList{"--stall-request", "0"};
    QTest::newRow("close-after without kind") << QStringList{"--close-after", "100"};
    QTest::newRow("close-after unknown kind") << QStringList{"--close-after", "greeting:1"};
    QTest::newRow("close-after negative") << QStringList{"--close-after", "file:-1"};
    QTest::newRow("length delta on uploads") << QStringList{"--length-delta", "upload:1"};
    QTest::newRow("bad length unknown kind") << QStringList{"--bad-length", "file:huge"};
    QTest::newRow("unknown flaw") << QStringList{"--malformed-listing", "garbled"};
    QTest::newRow("slow chunk 0") << QStringList{"--slow-chunk", "0"};
    QTest::newRow("fault folder not a number") << QStringList{"--listing-fault-folder", "music"};
}

void TestDeviceCommandLine::refusedValues()
{
    QFETCH(QStringList, arguments);
    if (!arguments.contains("--root") && QTest::currentDataTag() != QByteArray("no root"))
        arguments += QStringList{"--root", root.path()};
    DeviceOptions options;
    QString error;
    QVERIFY(!parse(arguments, options, error));
    QVERIFY(!error.isEmpty());
}

void TestDeviceCommandLine::escapes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("plain") << "a.txt" << QByteArray("a.txt");
    QTest::newRow("NUL") << "a\\0b" << QByteArray("a\0b", 3);
    QTest::newRow("controls") << "\\t\\n\\r" << QByteArray("\t\n\r");
    QTest::newRow("hex") << "\\x1b[0m\\x7F" << QByteArray("\x1b[0m\x7f");
    QTest::newRow("backslash") << "a\\\\0" << QByteArray("a\\0");
    QTest::newRow("incomplete hex kept") << "\\x4" << QByteArray("\\x4");
    QTest::newRow("trailing backslash kept") << "a\\" << QByteArray("a\\");
    QTest::newRow("UTF-8") << "M\u00e4rchen" << QByteArray("M\xc3\xa4rchen");
}

void TestDeviceCommandLine::escapes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(decodeEscapes(text), bytes);
}

QTEST_GUILESS_MAIN(TestDeviceCommandLine)
#include "tst_devicecommandline.moc"
