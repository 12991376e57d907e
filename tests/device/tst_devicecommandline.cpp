#include "devicecommandline.h"

#include <QCommandLineParser>
#include <QMetaType>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(DeviceFaults)

class TestDeviceCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void faultOptions();
    void switches_data();
    void switches();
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
    QCOMPARE(faults.splitPauseMs, 3);
    QCOMPARE(faults.afterTerminator, QByteArray("\n"));
    QCOMPARE(faults.trickleMs, 0);
    QCOMPARE(faults.endlessFrameRequest, 0);
    QCOMPARE(faults.uploadReceipt, DeviceFaults::UploadReceipt::Stored);
    QCOMPARE(faults.uploadReceiptDelayMs, 0);
    QCOMPARE(faults.hugeListingBytes, 0);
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
                    "--listing-fault-folder", "6", "--split-pause", "9", "--after-byte", "nul", "--trickle", "250",
                    "--endless-request", "4", "--endless-bytes", "1073741824", "--upload-receipt", "other-words",
                    "--upload-receipt-delay", "1500", "--huge-listing", "5000000"},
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
    QCOMPARE(faults.splitPauseMs, 9);
    QCOMPARE(faults.afterTerminator, QByteArray(1, '\0'));
    QCOMPARE(faults.trickleMs, 250);
    QCOMPARE(faults.endlessFrameRequest, 4);
    QCOMPARE(faults.endlessFrameBytes, qint64(1) << 30);
    QCOMPARE(faults.uploadReceipt, DeviceFaults::UploadReceipt::OtherWords);
    QCOMPARE(faults.uploadReceiptDelayMs, 1500);
    QCOMPARE(faults.hugeListingBytes, 5000000);
}

// Options that only switch a fault on, and what they set besides.
void TestDeviceCommandLine::switches_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<DeviceFaults>("expected");
    DeviceFaults trickle;
    trickle.stall = true;
    trickle.trickleMs = 40;
    QTest::newRow("trickle stalls every request") << QStringList{"--trickle", "40"} << trickle;
    DeviceFaults trickleSecond = trickle;
    trickleSecond.stallOnlyRequest = 2;
    QTest::newRow("trickle on the second request") << QStringList{"--trickle", "40", "--stall-request", "2"}
                                                   << trickleSecond;
    DeviceFaults endless;
    endless.endlessFrameRequest = 1;
    QTest::newRow("endless frame: the first request") << QStringList{"--endless-frame"} << endless;
    DeviceFaults none;
    none.afterTerminator = QByteArray();
    none.uploadReceipt = DeviceFaults::UploadReceipt::None;
    QTest::newRow("no byte after, no receipt") << QStringList{"--after-byte", "none", "--upload-receipt", "none"}
                                               << none;
}

void TestDeviceCommandLine::switches()
{
    QFETCH(QStringList, arguments);
    QFETCH(DeviceFaults, expected);
    DeviceOptions options;
    QString error;
    QVERIFY2(parse(arguments + QStringList{"--root", root.path()}, options, error), qPrintable(error));
    const DeviceFaults &faults = options.faults;
    QCOMPARE(faults.stall, expected.stall);
    QCOMPARE(faults.stallOnlyRequest, expected.stallOnlyRequest);
    QCOMPARE(faults.trickleMs, expected.trickleMs);
    QCOMPARE(faults.endlessFrameRequest, expected.endlessFrameRequest);
    QCOMPARE(faults.endlessFrameBytes, expected.endlessFrameBytes);
    QCOMPARE(faults.afterTerminator, expected.afterTerminator);
    QCOMPARE(faults.uploadReceipt, expected.uploadReceipt);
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
    QTest::newRow("after byte unknown") << QStringList{"--after-byte", "cr"};
    QTest::newRow("split pause negative") << QStringList{"--split-pause", "-1"};
    QTest::newRow("trickle 0") << QStringList{"--trickle", "0"};
    QTest::newRow("endless request 0") << QStringList{"--endless-request", "0"};
    QTest::newRow("endless bytes without an endless frame") << QStringList{"--endless-bytes", "100"};
    QTest::newRow("endless bytes negative") << QStringList{"--endless-frame", "--endless-bytes", "-1"};
    QTest::newRow("upload receipt unknown") << QStringList{"--upload-receipt", "maybe"};
    QTest::newRow("upload receipt delay not a number") << QStringList{"--upload-receipt-delay", "soon"};
    QTest::newRow("huge listing 0") << QStringList{"--huge-listing", "0"};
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
    QTest::newRow("terminator text") << "a\\\\n::\\\\nb" << QByteArray("a\\n::\\nb");
    QTest::newRow("character: C1 control") << "\\u0085" << QByteArray("\xc2\x85");
    QTest::newRow("character: bidi override") << "\\u202Ename" << QByteArray("\xe2\x80\xaename");
    QTest::newRow("character in lower case") << "\\u202e" << QByteArray("\xe2\x80\xae");
    QTest::newRow("incomplete character kept") << "\\u20" << QByteArray("\\u20");
}

void TestDeviceCommandLine::escapes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(decodeEscapes(text), bytes);
}

QTEST_GUILESS_MAIN(TestDeviceCommandLine)
#include "tst_devicecommandline.moc"
