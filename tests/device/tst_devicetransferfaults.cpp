// The simulator's faults of downloads and uploads, as they show on the wire:
// files that exist only in the simulator, bytes after a file, wrong digests
// and changed bytes, a data connection closed after a receipt, uploads read
// slowly.

#include "devicegeneratedfile.h"
#include "simulatorfixture.h"

#include <QElapsedTimer>

namespace {

using Servings = DeviceFaults::Servings;
using Generated = DeviceFaults::GeneratedFile;

const QByteArray bigTemplate = "/eTablet/etc/template/big.tpl"; // larger than the simulator reads at once
constexpr qsizetype bigTemplateSize = 3 * 1024 * 1024 + 11;

QByteArray generatedBytes(const QByteArray &devicePath, qint64 offset, qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    GeneratedFileContent(devicePath).fill(offset, bytes.data(), count);
    return bytes;
}

// The digest a device that lies about it gives: the first hex digit moved on by one.
QByteArray wrongDigest(QByteArray md5)
{
    const QByteArray digits = "0123456789ABCDEF";
    md5[0] = digits[(digits.indexOf(md5[0]) + 1) % 16];
    return md5;
}

QByteArray withMiddleByteInverted(QByteArray bytes)
{
    if (!bytes.isEmpty())
        bytes[bytes.size() / 2] = char(~bytes[bytes.size() / 2]);
    return bytes;
}

QByteArray uploadRequest(const QByteArray &name, const QByteArray &content)
{
    return "uploadfile\n6\nSize=" + QByteArray::number(content.size()) + "\nPath=" + name + "\nName=" + name
           + "\nPathType=0\nmd5=" + SimulatorFixture::md5Hex(content) + '\n' + SimulatorFixture::T;
}

} // namespace

class TestDeviceTransferFaults : public SimulatorFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void generatedFiles_data();
    void generatedFiles();
    void generatedFileOfFiveGibibytes();
    void dataAfterFile_data();
    void dataAfterFile();
    void lateDataLetsTheNextRequestBeAnswered();
    void lateDataGoesWithItsConnection();
    void wrongDigestOrContent_data();
    void wrongDigestOrContent();
    void changedByteOfStreamedFiles();
    void closeDataAfterReceipt_data();
    void closeDataAfterReceipt();
    void slowUploadReading_data();
    void slowUploadReading();

private:
    QByteArray download(const QByteArray &folder, const QByteArray &path, QByteArray &content);
};

void TestDeviceTransferFaults::init()
{
    setUpTree();
    writeFile(root() + QString::fromUtf8(bigTemplate), patternBytes(bigTemplateSize));
}

void TestDeviceTransferFaults::cleanup()
{
    tearDown();
}

// Downloads a file: the reply's body, and the announced bytes in content.
QByteArray TestDeviceTransferFaults::download(const QByteArray &folder, const QByteArray &path, QByteArray &content)
{
    client->send("downloadfile\n" + folder + "\nPath=" + path + '\n' + T);
    const QByteArray reply = client->takeFrame();
    if (!reply.endsWith(T + '\n'))
        return QByteArray();
    const QByteArray body = reply.chopped(T.size() + 1);
    content = client->takeData(body.split('\n').value(2).toLongLong(), 20000);
    return body;
}

void TestDeviceTransferFaults::generatedFiles_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("replyBody");
    QTest::addColumn<QByteArray>("data");

    const QByteArray memo = "/eTablet/var/voicememo/memo.bin";
    const QByteArray large = "/eTablet/var/photos/Camera/new/large.bin";
    const qsizetype largeSize = 3 * 1024 * 1024 + 5;
    const QByteArray ebook = "6\n0\nM\xc3\xa4rchen.txt\n1700000000\n0\\n"
                             "7\n0\nb.txt\n1700000000\n0\\n"
                             "5368709120\n0\nbig.bin\n1700000000\n0\\n"
                             "0\n0\nempty.txt\n1700000000\n0\\n";
    QTest::newRow("line listing: among the folder's files, one of them replaced")
        << "listfile\n0\n" + T << "listfile\n0\n" + QByteArray::number(ebook.size()) << ebook;
    const QByteArray memoRecord = "9\n8\nmemo.bin\n1700000000\n0\\n";
    QTest::newRow("line listing of a folder not on disk")
        << "listfile\n8\n" + T << "listfile\n8\n" + QByteArray::number(memoRecord.size()) << memoRecord;
    QByteArray photos = photosXml;
    photos.insert(photos.indexOf("<folder id=\"2\" name=\"Empty\">"),
                  "<folder id=\"2\" name=\"Camera/new\">\n<file size=\"3145733\" name=\"large.bin\"/>\n</folder>\n");
    QTest::newRow("XML listing: in a folder element of its own")
        << "xmlfile\n2\n" + T << "xmlfile\n2\n" + QByteArray::number(photos.size()) + "\nXML" << photos;
    const QByteArray memoXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<filelist>\n<folder id=\"8\" name=\"\">\n"
                               "<file size=\"9\" name=\"memo.bin\"/>\n</folder>\n</filelist>\n";
    QTest::newRow("XML listing of a folder not on disk")
        << "xmlfile\n8\n" + T << "xmlfile\n8\n" + QByteArray::number(memoXml.size()) + "\nXML" << memoXml;

    QTest::newRow("download, no digest") << "downloadfile\n8\nPath=/memo.bin\n" + T
                                         << QByteArray("downloadfile\n8\n9\n") << generatedBytes(memo, 0, 9);
    QTest::newRow("download through an enclosing folder")
        << "downloadfile\n31\nPath=var/voicememo/memo.bin\n" + T << QByteArray("downloadfile\n31\n9\n")
        << generatedBytes(memo, 0, 9);
    QTest::newRow("download of several chunks") << "downloadfile\n2\nPath=Camera/new/large.bin\n" + T
                                                << "downloadfile\n2\n" + QByteArray::number(largeSize) + '\n'
                                                << generatedBytes(large, 0, largeSize);
    QTest::newRow("download in place of a file on disk")
        << "downloadfile\n0\nPath=/b.txt\n" + T << QByteArray("downloadfile\n0\n7\n")
        << generatedBytes("/eTablet/var/ebook/b.txt", 0, 7);
    QTest::newRow("download of an empty one") << "downloadfile\n6\nPath=/silence.mp3\n" + T
                                              << QByteArray("downloadfile\n6\n0\n") << QByteArray();
    QTest::newRow("download of a name that is not there")
        << "downloadfile\n8\nPath=/memo.bin2\n" + T << QByteArray("downloadfile\n8\n0\n") << QByteArray();
}

void TestDeviceTransferFaults::generatedFiles()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, replyBody);
    QFETCH(QByteArray, data);
    DeviceFaults faults;
    faults.generatedFiles = {Generated{"/eTablet/var/ebook/big.bin", qint64(5) << 30},
                             Generated{"/eTablet/var/ebook/b.txt", 7},
                             Generated{"/eTablet/var/voicememo/memo.bin", 9},
                             Generated{"/eTablet/var/photos/Camera/new/large.bin", 3 * 1024 * 1024 + 5},
                             Generated{"/eTablet/var/music/silence.mp3", 0}};
    startSimulator(faults);
    connectClient();
    client->send(request);
    QCOMPARE(client->takeFrame(), frame(replyBody));
    QCOMPARE(client->takeData(data.size(), 20000), data);
    QCOMPARE(client->leftoverDataAfterNextReply(), QByteArray());
}

void TestDeviceTransferFaults::generatedFileOfFiveGibibytes()
{
    const QByteArray path = "/eTablet/var/ebook/big.bin";
    const qint64 size = qint64(5) << 30;
    DeviceFaults faults;
    faults.generatedFiles = {Generated{path, size}};
    startSimulator(faults);
    connectClient();

    client->send("xmlfile\n0\n" + T);
    const QByteArray replyBody = client->takeFrame().chopped(T.size() + 1);
    const QByteArray xml = client->takeData(replyBody.split('\n').value(2).toLongLong());
    QVERIFY2(xml.contains("<file size=\"5368709120\" name=\"big.bin\"/>"), xml.constData());

    client->send("downloadfile\n0\nPath=/big.bin\n" + T);
    QCOMPARE(client->takeFrame(), frame("downloadfile\n0\n5368709120\n"));
    // The start of it; the rest streams on as long as the connection is read.
    const qsizetype start = 4 * 1024 * 1024;
    QCOMPARE(client->takeData(start, 20000), generatedBytes(path, 0, start));
}

void TestDeviceTransferFaults::dataAfterFile_data()
{
    QTest::addColumn<DeviceFaults>("faults");
    QTest::addColumn<QList<QByteArray>>("requests");
    QTest::addColumn<QByteArray>("data"); // all the data connection carries

    const QByteArray extra("\0after\\n::\\n\n", 13);
    auto downloadOf = [](const QByteArray &folder, const QByteArray &path) {
        return "downloadfile\n" + folder + "\nPath=" + path + '\n' + T;
    };
    const QByteArray b = downloadOf("0", "/b.txt");
    const QByteArray maerchen = downloadOf("0", "/M\xc3\xa4rchen.txt");

    DeviceFaults atOnce;
    atOnce.dataAfterFile = extra;
    QTest::newRow("after each file") << atOnce << QList<QByteArray>{b, maerchen} << "abc" + extra + "Schnee" + extra;
    QTest::newRow("after an empty file") << atOnce << QList<QByteArray>{downloadOf("0", "empty.txt")} << extra;
    QTest::newRow("not after a file that is not there, nor a listing")
        << atOnce << QList<QByteArray>{downloadOf("0", "gone.txt"), "listfile\n0\n" + T} << ebookListing;
    QTest::newRow("after a file read while it is sent")
        << atOnce << QList<QByteArray>{downloadOf("14", "big.tpl")} << patternBytes(bigTemplateSize) + extra;
    DeviceFaults generated = atOnce;
    generated.generatedFiles = {Generated{"/eTablet/var/music/g.mp3", 100}};
    QTest::newRow("after a generated file") << generated << QList<QByteArray>{downloadOf("6", "g.mp3")}
                                            << generatedBytes("/eTablet/var/music/g.mp3", 0, 100) + extra;
    DeviceFaults slow = atOnce;
    slow.slowData = true;
    slow.slowChunkBytes = 2;
    QTest::newRow("after a file sent slowly") << slow << QList<QByteArray>{maerchen, b}
                                              << "Schnee" + extra + "abc" + extra;
    DeviceFaults beforeReply = atOnce;
    beforeReply.dataBeforeReply = true;
    QTest::newRow("after a file sent before its reply") << beforeReply << QList<QByteArray>{b, b}
                                                        << "abc" + extra + "abc" + extra;
    DeviceFaults shorter = atOnce;
    shorter.lengthDeltaOn = DeviceFaults::Transfer::File;
    shorter.lengthDelta = -2;
    QTest::newRow("after all of a file announced shorter") << shorter << QList<QByteArray>{maerchen}
                                                           << "Schnee" + extra;

    DeviceFaults late = atOnce;
    late.dataAfterFileDelayMs = 60;
    QTest::newRow("late, the next file waits for it") << late << QList<QByteArray>{b, maerchen}
                                                      << "abc" + extra + "Schnee" + extra;
    QTest::newRow("late, a listing waits for it") << late << QList<QByteArray>{b, "xmlfile\n2\n" + T}
                                                  << "abc" + extra + photosXml;
}

void TestDeviceTransferFaults::dataAfterFile()
{
    QFETCH(DeviceFaults, faults);
    QFETCH(QList<QByteArray>, requests);
    QFETCH(QByteArray, data);
    startSimulator(faults);
    connectClient();
    for (const QByteArray &request : std::as_const(requests)) {
        client->send(request);
        QVERIFY(!client->takeFrame().isEmpty());
    }
    QCOMPARE(client->takeData(data.size(), 20000), data);
    // Late bytes would have come by now: a request sent after them is answered only now.
    QTest::qWait(faults.dataAfterFileDelayMs);
    QCOMPARE(client->leftoverDataAfterNextReply(), QByteArray());
}

void TestDeviceTransferFaults::lateDataLetsTheNextRequestBeAnswered()
{
    DeviceFaults faults;
    faults.dataAfterFile = "late";
    faults.dataAfterFileDelayMs = 300;
    startSimulator(faults);
    connectClient();
    QElapsedTimer sinceFile;
    client->send("downloadfile\n0\nPath=/b.txt\n" + T);
    QCOMPARE(client->takeFrame(), frame("downloadfile\n0\n3\n" + md5Hex("abc")));
    QCOMPARE(client->takeData(3), QByteArray("abc"));
    sinceFile.start();
    client->send("listfile\n99\n" + T);
    QCOMPARE(client->takeFrame(), frame("listfile\n99\n0"));
    QCOMPARE(client->dataBytes, QByteArray());
    QCOMPARE(client->takeData(4), QByteArray("late"));
    QVERIFY2(sinceFile.elapsed() >= faults.dataAfterFileDelayMs - 20, qPrintable(QString::number(sinceFile.elapsed())));
}

// Late bytes belong to the data connection of their file: a new one gets none, and its data does not wait.
void TestDeviceTransferFaults::lateDataGoesWithItsConnection()
{
    DeviceFaults faults;
    faults.dataAfterFile = "late";
    faults.dataAfterFileDelayMs = 400;
    startSimulator(faults);
    connectClient();
    client->send("downloadfile\n0\nPath=/b.txt\n" + T);
    QVERIFY(!client->takeFrame().isEmpty());
    QCOMPARE(client->takeData(3), QByteArray("abc"));

    client->data.abort();
    QVERIFY(client->connectData(simulator->dataPort()));
    client->dataBytes.clear();
    QElapsedTimer sinceNewConnection;
    sinceNewConnection.start();
    client->send("downloadfile\n0\nPath=/M\xc3\xa4rchen.txt\n" + T);
    QVERIFY(!client->takeFrame().isEmpty());
    QCOMPARE(client->takeData(6), QByteArray("Schnee"));
    QVERIFY2(sinceNewConnection.elapsed() < faults.dataAfterFileDelayMs,
             qPrintable(QString::number(sinceNewConnection.elapsed())));
    QCOMPARE(client->takeData(4), QByteArray("late"));
    QTest::qWait(faults.dataAfterFileDelayMs);
    QCOMPARE(client->leftoverDataAfterNextReply(), QByteArray());
}

void TestDeviceTransferFaults::wrongDigestOrContent_data()
{
    QTest::addColumn<DeviceFaults>("faults");
    QTest::addColumn<QList<bool>>("hit"); // for each serving of the test

    DeviceFaults digestOnce;
    digestOnce.badDigest = Servings::FirstOnly;
    const QList<bool> firstServings{true, false, false, true, false};
    QTest::newRow("digest wrong on first servings") << digestOnce << firstServings;
    DeviceFaults digestAlways;
    digestAlways.badDigest = Servings::Every;
    const QList<bool> every{true, true, true, true, true};
    QTest::newRow("digest always wrong") << digestAlways << every;
    DeviceFaults contentOnce;
    contentOnce.corruptFile = Servings::FirstOnly;
    QTest::newRow("content wrong on first servings") << contentOnce << firstServings;
    DeviceFaults contentAlways;
    contentAlways.corruptFile = Servings::Every;
    QTest::newRow("content always wrong") << contentAlways << every;
    DeviceFaults both = digestOnce;
    both.corruptFile = Servings::FirstOnly;
    QTest::newRow("both on first servings") << both << firstServings;
}

void TestDeviceTransferFaults::wrongDigestOrContent()
{
    QFETCH(DeviceFaults, faults);
    QFETCH(QList<bool>, hit);
    startSimulator(faults);
    connectClient();

    // One path asked for in three spellings, another path, and the first again on a new connection.
    struct Serving
    {
        QByteArray folder;
        QByteArray path;
        QByteArray content;
    };
    const QList<Serving> servings{{"0", "/b.txt", "abc"},
                                  {"31", "var/ebook/b.txt", "abc"},
                                  {"0", "b.txt", "abc"},
                                  {"0", "/M\xc3\xa4rchen.txt", "Schnee"},
                                  {"0", "/b.txt", "abc"}};
    for (qsizetype i = 0; i < servings.size(); ++i) {
        if (i == servings.size() - 1)
            connectClient();
        const Serving &serving = servings.at(i);
        const bool digestWrong = hit.at(i) && faults.badDigest != Servings::None;
        const bool contentWrong = hit.at(i) && faults.corruptFile != Servings::None;
        const QByteArray md5 = md5Hex(serving.content);
        QByteArray content;
        const QByteArray body = download(serving.folder, serving.path, content);
        QCOMPARE(body, "downloadfile\n" + serving.folder + '\n' + QByteArray::number(serving.content.size()) + '\n'
                           + (digestWrong ? wrongDigest(md5) : md5));
        QCOMPARE(content, contentWrong ? withMiddleByteInverted(serving.content) : serving.content);
    }
    QCOMPARE(client->leftoverDataAfterNextReply(), QByteArray());
}

// Files read while they are sent, from disk or from the generator, get the same byte changed.
void TestDeviceTransferFaults::changedByteOfStreamedFiles()
{
    const QByteArray generated = "/eTablet/var/music/g.mp3";
    const qsizetype generatedSize = 2 * 1024 * 1024 + 1;
    DeviceFaults faults;
    faults.corruptFile = Servings::Every;
    faults.badDigest = Servings::Every;
    faults.generatedFiles = {Generated{generated, generatedSize}};
    startSimulator(faults);
    connectClient();

    const QByteArray template_ = patternBytes(bigTemplateSize);
    for (int serving = 1; serving <= 2; ++serving) {
        QByteArray content;
        QCOMPARE(download("14", "big.tpl", content), "downloadfile\n14\n" + QByteArray::number(bigTemplateSize) + '\n'
                                                         + wrongDigest(md5Hex(template_)));
        QCOMPARE(content, withMiddleByteInverted(template_));
        // No digest to make wrong.
        QCOMPARE(download("6", "g.mp3", content), "downloadfile\n6\n" + QByteArray::number(generatedSize) + '\n');
        QCOMPARE(content, withMiddleByteInverted(generatedBytes(generated, 0, generatedSize)));
    }
}

void TestDeviceTransferFaults::closeDataAfterReceipt_data()
{
    using Receipt = DeviceFaults::UploadReceipt;
    QTest::addColumn<Receipt>("wording");
    QTest::addColumn<QByteArray>("sent"); // the content, announced with the digest of "tune"
    QTest::addColumn<QByteArray>("receipt"); // empty: none comes
    QTest::newRow("stored") << Receipt::Stored << QByteArray("tune") << "uploadfile\nstored\n" + md5Hex("tune");
    QTest::newRow("failed") << Receipt::Stored << QByteArray("tuna") << QByteArray("uploadfile\nfailed\nmd5 mismatch");
    QTest::newRow("in other words") << Receipt::OtherWords << QByteArray("tune")
                                    << "UPLOAD\nsaved\n" + md5Hex("tune");
    QTest::newRow("no receipt, nothing closed") << Receipt::None << QByteArray("tune") << QByteArray();
}

void TestDeviceTransferFaults::closeDataAfterReceipt()
{
    QFETCH(DeviceFaults::UploadReceipt, wording);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, receipt);
    DeviceFaults faults;
    faults.closeDataAfterReceipt = true;
    faults.uploadReceipt = wording;
    startSimulator(faults);
    QSignalSpy uploadsStored(simulator.get(), &DeviceSimulator::uploadStored);
    QSignalSpy uploadsFailed(simulator.get(), &DeviceSimulator::uploadFailed);
    connectClient();

    client->send("uploadfile\n6\nSize=4\nPath=t.mp3\nName=t.mp3\nPathType=0\nmd5=" + md5Hex("tune") + '\n' + T);
    QVERIFY(!client->takeFrame().isEmpty());
    client->data.write(sent);
    if (!receipt.isEmpty()) {
        QCOMPARE(client->takeFrame(), frame(receipt));
        QVERIFY(client->waitUntil([this] { return client->data.state() == QAbstractSocket::UnconnectedState; }));
    }
    QVERIFY(QTest::qWaitFor([&] { return uploadsStored.count() + uploadsFailed.count() == 1; }));

    // The command connection goes on; so does a new data connection.
    client->send("listfile\n99\n" + T);
    QCOMPARE(client->takeFrame(), frame("listfile\n99\n0"));
    QCOMPARE(client->command.state(), QAbstractSocket::ConnectedState);
    if (receipt.isEmpty()) {
        QCOMPARE(client->data.state(), QAbstractSocket::ConnectedState);
        return;
    }
    client->dataBytes.clear();
    QVERIFY(client->connectData(simulator->dataPort()));
    QByteArray content;
    QCOMPARE(download("0", "/b.txt", content), "downloadfile\n0\n3\n" + md5Hex("abc"));
    QCOMPARE(content, QByteArray("abc"));
}

void TestDeviceTransferFaults::slowUploadReading_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<int>("pauses"); // at least
    QTest::newRow("five reads") << qsizetype(4 * 64 * 1024 + 1) << 4;
    QTest::newRow("one read") << qsizetype(64 * 1024) << 0;
    QTest::newRow("empty") << qsizetype(0) << 0;
}

void TestDeviceTransferFaults::slowUploadReading()
{
    QFETCH(qsizetype, size);
    QFETCH(int, pauses);
    DeviceFaults faults;
    faults.uploadReadPauseMs = 40;
    startSimulator(faults);
    connectClient();
    const QByteArray song = patternBytes(size);

    client->send(uploadRequest("slow.mp3", song));
    QCOMPARE(client->takeFrame(), frame("uploadfile\nready"));
    QElapsedTimer sinceSent;
    sinceSent.start();
    client->data.write(song);
    // A request sent meanwhile waits for the receipt.
    client->send("listfile\n99\n" + T);
    QCOMPARE(client->takeFrame(10000), frame("uploadfile\nstored\n" + md5Hex(song)));
    // A little below, for the timers' millisecond rounding.
    const qint64 least = qint64(pauses) * faults.uploadReadPauseMs - 10 * pauses;
    QVERIFY2(sinceSent.elapsed() >= least, qPrintable(QString::number(sinceSent.elapsed())));
    QCOMPARE(client->takeFrame(), frame("listfile\n99\n0"));
    QCOMPARE(readFile(root() + QStringLiteral("/eTablet/var/music/slow.mp3")), song);
}

QTEST_GUILESS_MAIN(TestDeviceTransferFaults)
#include "tst_devicetransferfaults.moc"
