// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's faults of downloads and uploads, as they show on the wire:
// files that exist only in the simulator, bytes after a file, wrong digests,
// counters or none in their place, and changed bytes, a data connection
// closed after a receipt, uploads read slowly, and receipts without a digest,
// with a wrong one, held for later, for uploads not stored or in given words.

#include "devicegeneratedfile.h"
#include "simulatorfixture.h"

#include <QDir>
#include <QElapsedTimer>

namespace {

using Servings = DeviceFaults::Servings;
using Generated = DeviceFaults::GeneratedFile;
using Receipt = DeviceFaults::UploadReceipt;

const QByteArray bigTemplate = "/eTablet/etc/template/big.tpl"; // larger than the simulator reads at once
// 3145739 bytes, so the byte that withMiddleByteInverted changes lies at index 1572869, deep
// inside the file and not near its start or end.
constexpr qsizetype bigTemplateSize = 3 * 1024 * 1024 + 11;

// The expected bytes of a generated file. GeneratedFileContent is made from the device path, so
// callers pass the full path of the file on the device, whatever folder number and spelling the
// request uses. Because fill takes an offset and a count, a piece of a huge file can be had
// without building the rest.
QByteArray generatedBytes(const QByteArray &devicePath, qint64 offset, qsizetype count)
{
    // The buffer starts without defined contents, which is fine as long as fill writes the whole
    // count.
    QByteArray bytes(count, Qt::Uninitialized);
    GeneratedFileContent(devicePath).fill(offset, bytes.data(), count);
    return bytes;
}

// The digest a device that lies about it gives: the first hex digit moved on by one.
QByteArray wrongDigest(QByteArray md5)
{
    const QByteArray digits = "0123456789ABCDEF";
    // For "abc" the digest starts with 9 and the wrong one with A, the other 31 digits staying as
    // they are; F wraps round to 0. The digest must not be empty and must be in upper case: a
    // character not in the table gives index -1 and so becomes 0.
    md5[0] = digits[(digits.indexOf(md5[0]) + 1) % 16];
    return md5;
}

// The change expected of a file with corrupted content: the byte at index size / 2 has its bits
// inverted and the length stays the same. For "abc" that is index 1, where b (0x62) becomes 0x9D;
// for "Schnee" it is index 3, the n.
QByteArray withMiddleByteInverted(QByteArray bytes)
{
    // An empty file has no middle byte, and indexing into it would be out of range.
    if (!bytes.isEmpty())
        bytes[bytes.size() / 2] = char(~bytes[bytes.size() / 2]);
    return bytes;
}

// An upload of content to the music folder, announced with md5 (by default the content's).
QByteArray uploadRequest(const QByteArray &name, const QByteArray &content, const QByteArray &md5 = QByteArray())
{
    // Path and Name carry the same file name, and folder 6 is the music folder. The test is for a
    // null md5, not an empty one, so an empty but non-null digest would be announced as it is.
    // Size is that of content, so a caller has to write that many bytes on the data connection to
    // complete the upload.
    return "uploadfile\n6\nSize=" + QByteArray::number(content.size()) + "\nPath=" + name + "\nName=" + name
           + "\nPathType=0\nmd5=" + (md5.isNull() ? SimulatorFixture::md5Hex(content) : md5) + '\n'
           + SimulatorFixture::T;
}

// The field a device sends when it counts its servings instead of digesting them: the number in
// upper case hex, padded with zeros to the 32 characters of an MD5. Serving 1 is thirty-one zeros
// and a 1; serving 10 would end in A.
QByteArray counterDigest(int serving)
{
    return QByteArray::number(serving, 16).toUpper().rightJustified(32, '0');
}

} // namespace

// Tests that put one DeviceFaults configuration at a time into the simulator and compare what a
// plain client sees on the command and data connections. Most tables hold a configuration with the
// requests or servings to run against it, and the slot of the same name runs one row. The client,
// the simulator and the directory tree come from SimulatorFixture; the tests start the simulator
// themselves, because the faults differ from row to row.
class TestDeviceTransferFaults : public SimulatorFixture
{
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around each row of a table, not once per slot, so files
    // uploaded in one row are not there for the next to find.
    void init();
    void cleanup();

    // Qt Test pairs a slot with the one of the same name ending in _data and calls that first to
    // fill the table. Renaming one of a pair without the other breaks the link, and the QFETCH
    // calls then find no data.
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
    void digestField_data();
    void digestField();
    void corruptPaths_data();
    void corruptPaths();
    void countsRunAcrossConnections();
    void closeDataAfterReceipt_data();
    void closeDataAfterReceipt();
    void slowUploadReading_data();
    void slowUploadReading();
    void uploadExchanges_data();
    void uploadExchanges();
    void heldReceiptWaitsForTheNextAnswer();
    void heldReceiptGoesWithItsConnection();

private:
    // Leaves anything sent behind the announced bytes in the client's buffer, where a test can
    // take it next, as countsRunAcrossConnections does with its "+".
    QByteArray download(const QByteArray &folder, const QByteArray &path, QByteArray &content);
};

void TestDeviceTransferFaults::init()
{
    // The tree has to exist before the big template is written under root(). The simulator is not
    // started here, since a test first has to decide on its faults.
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
    // A reply that did not come whole gives an empty body and leaves content untouched, so the
    // caller's comparison of the body fails before the content is looked at.
    if (!reply.endsWith(T + '\n'))
        return QByteArray();
    const QByteArray body = reply.chopped(T.size() + 1);
    // The size is the third line of the body: "downloadfile", "0", "3" and a digest make value(2)
    // "3", and three bytes are taken. A body with fewer lines gives an empty value, which converts
    // to 0, and nothing is asked for.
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
    // 3145733 bytes, the number that stands in the XML row below and in the generated file set up
    // by generatedFiles(); the three must be changed together.
    const qsizetype largeSize = 3 * 1024 * 1024 + 5;
    // A record is size, folder number, name, time and a last 0, and ends in a backslash and the
    // letter n, not in a line break. b.txt has 7 bytes here instead of the 3 on disk, and big.bin
    // has 5 times 2 to the 30th, or 5368709120. The generated entries stand in name order among
    // those from disk, and b.txt appears once.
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
    // The subfolder gets an element with the number of the photos folder, 2, and its path below
    // that folder as the name. It is expected just before the element of Empty.
    photos.insert(photos.indexOf("<folder id=\"2\" name=\"Empty\">"),
                  "<folder id=\"2\" name=\"Camera/new\">\n<file size=\"3145733\" name=\"large.bin\"/>\n</folder>\n");
    QTest::newRow("XML listing: in a folder element of its own")
        << "xmlfile\n2\n" + T << "xmlfile\n2\n" + QByteArray::number(photos.size()) + "\nXML" << photos;
    const QByteArray memoXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<filelist>\n<folder id=\"8\" name=\"\">\n"
                               "<file size=\"9\" name=\"memo.bin\"/>\n</folder>\n</filelist>\n";
    QTest::newRow("XML listing of a folder not on disk")
        << "xmlfile\n8\n" + T << "xmlfile\n8\n" + QByteArray::number(memoXml.size()) + "\nXML" << memoXml;

    // The reply ends in a line break after the size: the digest field is there but empty. The
    // explicit QByteArray matters, because Qt Test stores a bare string literal as a QString,
    // which does not fit a QByteArray column.
    QTest::newRow("download, no digest") << "downloadfile\n8\nPath=/memo.bin\n" + T
                                         << QByteArray("downloadfile\n8\n9\n") << generatedBytes(memo, 0, 9);
    // Folder 31 with the path var/voicememo/memo.bin names the same device file as folder 8 with
    // /memo.bin, so the same nine bytes are expected.
    QTest::newRow("download through an enclosing folder")
        << "downloadfile\n31\nPath=var/voicememo/memo.bin\n" + T << QByteArray("downloadfile\n31\n9\n")
        << generatedBytes(memo, 0, 9);
    QTest::newRow("download of several chunks") << "downloadfile\n2\nPath=Camera/new/large.bin\n" + T
                                                << "downloadfile\n2\n" + QByteArray::number(largeSize) + '\n'
                                                << generatedBytes(large, 0, largeSize);
    // On disk b.txt holds "abc" with a digest; the generated file of that path hides it, giving 7
    // bytes and no digest.
    QTest::newRow("download in place of a file on disk")
        << "downloadfile\n0\nPath=/b.txt\n" + T << QByteArray("downloadfile\n0\n7\n")
        << generatedBytes("/eTablet/var/ebook/b.txt", 0, 7);
    QTest::newRow("download of an empty one") << "downloadfile\n6\nPath=/silence.mp3\n" + T
                                              << QByteArray("downloadfile\n6\n0\n") << QByteArray();
    // The name begins with that of a generated file, so a match on the beginning would wrongly
    // find memo.bin. The reply announces 0 bytes, just as for an empty file.
    QTest::newRow("download of a name that is not there")
        << "downloadfile\n8\nPath=/memo.bin2\n" + T << QByteArray("downloadfile\n8\n0\n") << QByteArray();
}

void TestDeviceTransferFaults::generatedFiles()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, replyBody);
    QFETCH(QByteArray, data);
    DeviceFaults faults;
    // One set serves all rows, so the listings have to show these files as well as the downloads.
    // The shift is done on a qint64 because 5 shifted by 30 does not fit a 32-bit int.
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
    // Taking data.size() bytes proves only that those came; the empty leftover proves that nothing
    // followed them.
    QCOMPARE(client->leftoverDataAfterNextReply(), QByteArray());
}

void TestDeviceTransferFaults::generatedFileOfFiveGibibytes()
{
    const QByteArray path = "/eTablet/var/ebook/big.bin";
    // More than 32 bits can hold: cut to 32 bits the size would read 1073741824, so both the
    // listing and the download reply would show a counter that is too narrow.
    const qint64 size = qint64(5) << 30;
    DeviceFaults faults;
    faults.generatedFiles = {Generated{path, size}};
    startSimulator(faults);
    connectClient();

    // The listing is asked for before the download, because afterwards the data connection is full
    // of the file and the listing's bytes would come behind gigabytes of it.
    client->send("xmlfile\n0\n" + T);
    const QByteArray replyBody = client->takeFrame().chopped(T.size() + 1);
    const QByteArray xml = client->takeData(replyBody.split('\n').value(2).toLongLong());
    QVERIFY2(xml.contains("<file size=\"5368709120\" name=\"big.bin\"/>"), xml.constData());

    client->send("downloadfile\n0\nPath=/big.bin\n" + T);
    QCOMPARE(client->takeFrame(), frame("downloadfile\n0\n5368709120\n"));
    // The start of it; the rest streams on as long as the connection is read.
    const qsizetype start = 4 * 1024 * 1024;
    // Four MiB are compared and the test ends with the transfer still going on, so nothing that
    // needs the data connection may be added after this.
    QCOMPARE(client->takeData(start, 20000), generatedBytes(path, 0, start));
}

void TestDeviceTransferFaults::dataAfterFile_data()
{
    QTest::addColumn<DeviceFaults>("faults");
    QTest::addColumn<QList<QByteArray>>("requests");
    QTest::addColumn<QByteArray>("data"); // all the data connection carries

    // The length is given because the first byte is a zero, at which a plain C string would end
    // and leave nothing. The 13 bytes are that zero, "after", twice a backslash with an n, two
    // colons between them, and a line break, so they contain the very characters that end a
    // listing record.
    const QByteArray extra("\0after\\n::\\n\n", 13);
    // The path goes out as written, so rows can ask for one file with or without the leading
    // slash.
    auto downloadOf = [](const QByteArray &folder, const QByteArray &path) {
        return "downloadfile\n" + folder + "\nPath=" + path + '\n' + T;
    };
    const QByteArray b = downloadOf("0", "/b.txt");
    const QByteArray maerchen = downloadOf("0", "/M\xc3\xa4rchen.txt");

    // With neither a delay nor a count set, the extra bytes follow directly and go after each file
    // that is served.
    DeviceFaults atOnce;
    atOnce.dataAfterFile = extra;
    QTest::newRow("after each file") << atOnce << QList<QByteArray>{b, maerchen} << "abc" + extra + "Schnee" + extra;
    // The reply announces 0 bytes, yet the 13 extra ones still come: an empty file counts as a
    // file sent.
    QTest::newRow("after an empty file") << atOnce << QList<QByteArray>{downloadOf("0", "empty.txt")} << extra;
    // gone.txt is also announced with 0 bytes, but as the device does not have it, nothing
    // follows. The data connection carries the listing alone.
    QTest::newRow("not after a file that is not there, nor a listing")
        << atOnce << QList<QByteArray>{downloadOf("0", "gone.txt"), "listfile\n0\n" + T} << ebookListing;
    QTest::newRow("after a file read while it is sent")
        << atOnce << QList<QByteArray>{downloadOf("14", "big.tpl")} << patternBytes(bigTemplateSize) + extra;
    DeviceFaults generated = atOnce;
    generated.generatedFiles = {Generated{"/eTablet/var/music/g.mp3", 100}};
    QTest::newRow("after a generated file") << generated << QList<QByteArray>{downloadOf("6", "g.mp3")}
                                            << generatedBytes("/eTablet/var/music/g.mp3", 0, 100) + extra;
    // Sent two bytes at a time, "Schnee" takes three chunks and "abc" two, the second of a single
    // byte. The extra bytes have to wait for the last chunk and still come before the next file.
    DeviceFaults slow = atOnce;
    slow.slowData = true;
    slow.slowChunkBytes = 2;
    QTest::newRow("after a file sent slowly") << slow << QList<QByteArray>{maerchen, b}
                                              << "Schnee" + extra + "abc" + extra;
    DeviceFaults beforeReply = atOnce;
    beforeReply.dataBeforeReply = true;
    QTest::newRow("after a file sent before its reply") << beforeReply << QList<QByteArray>{b, b}
                                                        << "abc" + extra + "abc" + extra;
    // The reply announces 4 bytes for "Schnee", but all 6 are sent and the extra ones come behind
    // them. A client that trusts the reply would take "ee" for the start of what follows.
    DeviceFaults shorter = atOnce;
    shorter.lengthDeltaOn = DeviceFaults::Transfer::File;
    shorter.lengthDelta = -2;
    QTest::newRow("after all of a file announced shorter") << shorter << QList<QByteArray>{maerchen}
                                                           << "Schnee" + extra;

    // The order on the wire is that of the row without a delay. If the second file did not wait
    // the 60 ms, "Schnee" would arrive ahead of the bytes that belong to "abc".
    DeviceFaults late = atOnce;
    late.dataAfterFileDelayMs = 60;
    QTest::newRow("late, the next file waits for it") << late << QList<QByteArray>{b, maerchen}
                                                      << "abc" + extra + "Schnee" + extra;
    QTest::newRow("late, a listing waits for it") << late << QList<QByteArray>{b, "xmlfile\n2\n" + T}
                                                  << "abc" + extra + photosXml;

    // The count is of files, whichever they are: "abc" and "Schnee" use it up, and the same two
    // come bare the second time.
    DeviceFaults firstTwo = atOnce;
    firstTwo.dataAfterFileCount = 2;
    QTest::newRow("only after the first two files") << firstTwo << QList<QByteArray>{b, maerchen, b, maerchen}
                                                    << "abc" + extra + "Schnee" + extra + "abc" + "Schnee";
    // With a count of one, the missing file and the listing must leave it unused, so that b.txt
    // still gets the extra bytes and the file after it does not.
    DeviceFaults firstOne = atOnce;
    firstOne.dataAfterFileCount = 1;
    QTest::newRow("a file the device does not have is not counted")
        << firstOne << QList<QByteArray>{downloadOf("0", "gone.txt"), "listfile\n0\n" + T, b, maerchen}
        << ebookListing + "abc" + extra + "Schnee";
    // Here the empty file uses up the count, and "abc" comes without anything after it.
    QTest::newRow("an empty file is counted") << firstOne << QList<QByteArray>{downloadOf("0", "empty.txt"), b}
                                              << extra + "abc";
    DeviceFaults firstOneLate = firstOne;
    firstOneLate.dataAfterFileDelayMs = 60;
    QTest::newRow("late, after the first file only") << firstOneLate << QList<QByteArray>{b, maerchen}
                                                     << "abc" + extra + "Schnee";
}

void TestDeviceTransferFaults::dataAfterFile()
{
    QFETCH(DeviceFaults, faults);
    QFETCH(QList<QByteArray>, requests);
    QFETCH(QByteArray, data);
    startSimulator(faults);
    connectClient();
    // Requests go one by one, each after the previous reply. Replies are only checked for having
    // come, since some rows change the announced length; the data is compared afterwards as one
    // stream, which also checks its order across the requests.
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
    // Folder 99 has an empty listing, so this answer puts nothing on the data connection and shows
    // that the command connection is not held up by the pending bytes.
    client->send("listfile\n99\n" + T);
    QCOMPARE(client->takeFrame(), frame("listfile\n99\n0"));
    // The answer has come while the data buffer is still empty, so it overtook the late bytes.
    QCOMPARE(client->dataBytes, QByteArray());
    QCOMPARE(client->takeData(4), QByteArray("late"));
    // The clock starts when the client has the file, a little after the simulator could start its
    // own timer. Hence the 20 ms of slack: 280 ms are enough for a delay of 300.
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

    // Closes the data connection while the late bytes of the first file are still due; the command
    // connection stays open.
    client->data.abort();
    QVERIFY(client->connectData(simulator->dataPort()));
    // Empties the client's buffer, so that what is taken from here on came over the new
    // connection.
    client->dataBytes.clear();
    QElapsedTimer sinceNewConnection;
    sinceNewConnection.start();
    client->send("downloadfile\n0\nPath=/M\xc3\xa4rchen.txt\n" + T);
    QVERIFY(!client->takeFrame().isEmpty());
    QCOMPARE(client->takeData(6), QByteArray("Schnee"));
    // Had the new connection inherited the wait for the old bytes, "Schnee" would be held back
    // until they were due.
    QVERIFY2(sinceNewConnection.elapsed() < faults.dataAfterFileDelayMs,
             qPrintable(QString::number(sinceNewConnection.elapsed())));
    // These are the late bytes of the second file. The wait of one more full delay gives a second
    // "late", left over from the first file, time to show up in the leftover check.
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
    // Matches the servings in wrongDigestOrContent(): the first and the fourth are the first of
    // their files. The second and third ask for b.txt in other spellings and the fifth on a new
    // connection, and none of these counts as a first serving again.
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
    // Both faults strike on the same serving, so digest and content are wrong together, and both
    // are right on the next.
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
    // The client is connected anew before the last serving, while the simulator and what it
    // remembers of earlier servings stay.
    for (qsizetype i = 0; i < servings.size(); ++i) {
        if (i == servings.size() - 1)
            connectClient();
        const Serving &serving = servings.at(i);
        // A row has one list of hits for both faults; which of the two a hit means depends on the
        // faults the row has set.
        const bool digestWrong = hit.at(i) && faults.badDigest != Servings::None;
        const bool contentWrong = hit.at(i) && faults.corruptFile != Servings::None;
        const QByteArray md5 = md5Hex(serving.content);
        QByteArray content;
        const QByteArray body = download(serving.folder, serving.path, content);
        // The size is that of the true content, and the digest is made from the true content too.
        // A corrupted "abc" therefore still comes with the MD5 of "abc", which is how a client can
        // notice the change.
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
    // 2097153 bytes, which puts the changed byte at index 1048576, exactly 1 MiB into the file.
    const qsizetype generatedSize = 2 * 1024 * 1024 + 1;
    DeviceFaults faults;
    faults.corruptFile = Servings::Every;
    faults.badDigest = Servings::Every;
    faults.generatedFiles = {Generated{generated, generatedSize}};
    startSimulator(faults);
    connectClient();

    const QByteArray template_ = patternBytes(bigTemplateSize);
    // Served twice, as Servings::Every has to strike again on a file it has already hit.
    for (int serving = 1; serving <= 2; ++serving) {
        QByteArray content;
        // The digest is the true one with its first digit moved on, not the digest of the changed
        // bytes, so the two faults do not hide each other.
        QCOMPARE(download("14", "big.tpl", content), "downloadfile\n14\n" + QByteArray::number(bigTemplateSize) + '\n'
                                                         + wrongDigest(md5Hex(template_)));
        QCOMPARE(content, withMiddleByteInverted(template_));
        // No digest to make wrong.
        QCOMPARE(download("6", "g.mp3", content), "downloadfile\n6\n" + QByteArray::number(generatedSize) + '\n');
        QCOMPARE(content, withMiddleByteInverted(generatedBytes(generated, 0, generatedSize)));
    }
}

void TestDeviceTransferFaults::digestField_data()
{
    using Field = DeviceFaults::DigestField;
    QTest::addColumn<DeviceFaults>("faults");
    QTest::addColumn<QList<QByteArray>>("digests"); // of the servings in the test, in order

    const QByteArray abc = md5Hex("abc");
    const QByteArray schnee = md5Hex("Schnee");
    DeviceFaults md5;
    // The default: files on disk get their MD5. The empty third and fourth entries are for a file
    // that is not there and for a generated one.
    QTest::newRow("MD5") << md5 << QList<QByteArray>{abc, schnee, "", "", abc};
    DeviceFaults wrongMd5;
    wrongMd5.badDigest = Servings::Every;
    QTest::newRow("MD5, wrong") << wrongMd5 << QList<QByteArray>{wrongDigest(abc), wrongDigest(schnee), "", "",
                                                                wrongDigest(abc)};
    DeviceFaults counter;
    counter.digestField = Field::Counter;
    // A file the device does not have is no serving; a generated one is; the count goes on across connections.
    const QList<QByteArray> counted{counterDigest(1), counterDigest(2), "", counterDigest(3), counterDigest(4)};
    QTest::newRow("counter") << counter << counted;
    // The counters are the same as in the row above. Spoiled like an MD5, the first would start
    // with a 1 instead of a 0.
    DeviceFaults wrongCounter = counter;
    wrongCounter.badDigest = Servings::Every;
    QTest::newRow("counter, not spoiled by a bad digest") << wrongCounter << counted;
    DeviceFaults none;
    none.digestField = Field::None;
    // A bad digest on first servings must not fill in a field that is meant to stay empty.
    none.badDigest = Servings::FirstOnly;
    QTest::newRow("none") << none << QList<QByteArray>{"", "", "", "", ""};
}

void TestDeviceTransferFaults::digestField()
{
    QFETCH(DeviceFaults, faults);
    QFETCH(QList<QByteArray>, digests);
    const QByteArray generated = "/eTablet/var/music/g.mp3";
    // QFETCH gave this run its own copy of the faults, so adding the generated file does not alter
    // the table.
    faults.generatedFiles = {Generated{generated, 5}};
    startSimulator(faults);
    connectClient();

    struct Serving
    {
        QByteArray folder;
        QByteArray path;
        QByteArray content;
    };
    // The order matters, as the rows give their digests by position. gone.txt stands between two
    // files that are served to show that it does not move the counter: the serving before it is
    // number 2 and the one after it number 3.
    const QList<Serving> servings{{"0", "/b.txt", "abc"},
                                  {"0", "/M\xc3\xa4rchen.txt", "Schnee"},
                                  {"0", "/gone.txt", ""},
                                  {"6", "/g.mp3", generatedBytes(generated, 0, 5)},
                                  {"0", "/b.txt", "abc"}};
    for (qsizetype i = 0; i < servings.size(); ++i) {
        if (i == servings.size() - 1)
            connectClient();
        const Serving &serving = servings.at(i);
        QByteArray content;
        QCOMPARE(download(serving.folder, serving.path, content),
                 "downloadfile\n" + serving.folder + '\n' + QByteArray::number(serving.content.size()) + '\n'
                     + digests.at(i));
        QCOMPARE(content, serving.content);
    }
    QCOMPARE(client->leftoverDataAfterNextReply(), QByteArray());
}

void TestDeviceTransferFaults::corruptPaths_data()
{
    QTest::addColumn<DeviceFaults>("faults");
    QTest::addColumn<QList<bool>>("hit"); // for each serving of the test

    DeviceFaults one;
    one.corruptPaths = {"/eTablet/var/ebook/b.txt"};
    // The nine servings are b.txt as the first, second and fourth, M\xc3\xa4rchen.txt as the third
    // and fifth, big.tpl as the sixth and seventh, and g.mp3 as the last two. The path names the
    // device file, so b.txt is hit through folder 31 as well as through folder 0.
    QTest::newRow("a path, under any folder and spelling")
        << one << QList<bool>{true, true, false, true, false, false, false, false, false};
    DeviceFaults streamed;
    streamed.corruptPaths = {"/eTablet/etc/template/big.tpl", "/eTablet/var/music/g.mp3"};
    QTest::newRow("two paths of files read while they are sent")
        << streamed << QList<bool>{false, false, false, false, false, true, true, true, true};
    // The two faults add up: b.txt is changed on all three of its servings because of its path,
    // the other files on their first one, which are servings 3, 6 and 8.
    DeviceFaults withOnce = one;
    withOnce.corruptFile = Servings::FirstOnly;
    QTest::newRow("a path, other files on their first serving")
        << withOnce << QList<bool>{true, true, true, true, false, true, false, true, false};
    DeviceFaults nowhere;
    // The second path has the name of a served file but another folder, so a match by file name
    // alone would show here.
    nowhere.corruptPaths = {"/eTablet/var/ebook/none.txt", "/eTablet/var/photos/b.txt"};
    // The parentheses make nine entries of false; in braces the two values would be taken as the
    // list's entries.
    QTest::newRow("paths of other files") << nowhere << QList<bool>(9, false);
}

void TestDeviceTransferFaults::corruptPaths()
{
    QFETCH(DeviceFaults, faults);
    QFETCH(QList<bool>, hit);
    const QByteArray generated = "/eTablet/var/music/g.mp3";
    const qsizetype generatedSize = 2 * 1024 * 1024 + 1;
    faults.generatedFiles = {Generated{generated, generatedSize}};
    startSimulator(faults);
    connectClient();

    struct Serving
    {
        QByteArray folder;
        QByteArray path;
        QByteArray content;
        QByteArray md5; // in the reply
    };
    const QByteArray template_ = patternBytes(bigTemplateSize);
    const QByteArray generatedContent = generatedBytes(generated, 0, generatedSize);
    // The digests are those of the unchanged content: a path being corrupted does not touch the
    // reply.
    const QList<Serving> servings{{"0", "/b.txt", "abc", md5Hex("abc")},
                                  {"31", "var/ebook/b.txt", "abc", md5Hex("abc")},
                                  {"0", "/M\xc3\xa4rchen.txt", "Schnee", md5Hex("Schnee")},
                                  {"0", "b.txt", "abc", md5Hex("abc")},
                                  {"0", "/M\xc3\xa4rchen.txt", "Schnee", md5Hex("Schnee")},
                                  {"14", "big.tpl", template_, md5Hex(template_)},
                                  {"14", "/big.tpl", template_, md5Hex(template_)},
                                  {"6", "g.mp3", generatedContent, QByteArray()},
                                  {"6", "/g.mp3", generatedContent, QByteArray()}};
    for (qsizetype i = 0; i < servings.size(); ++i) {
        const Serving &serving = servings.at(i);
        QByteArray content;
        QCOMPARE(download(serving.folder, serving.path, content),
                 "downloadfile\n" + serving.folder + '\n' + QByteArray::number(serving.content.size()) + '\n'
                     + serving.md5);
        // The message counts from 1, so "serving 4" is the entry hit.at(3).
        QVERIFY2(content == (hit.at(i) ? withMiddleByteInverted(serving.content) : serving.content),
                 qPrintable(QStringLiteral("serving %1").arg(i + 1)));
    }
    QCOMPARE(client->leftoverDataAfterNextReply(), QByteArray());
}

// Servings and uploads are counted by the simulator, whatever connection they come on.
void TestDeviceTransferFaults::countsRunAcrossConnections()
{
    // Three counts run side by side: servings for the digest field, files followed by "+", and
    // uploads. A new client connects between the first and second event of each, so a count kept
    // per connection would start again and give wrong results below.
    DeviceFaults faults;
    faults.digestField = DeviceFaults::DigestField::Counter;
    faults.dataAfterFile = "+";
    faults.dataAfterFileCount = 2;
    faults.discardedUploads = {2};
    startSimulator(faults);
    // The spies need the simulator object, so they are made after startSimulator() and before the
    // first upload.
    QSignalSpy stored(simulator.get(), &DeviceSimulator::uploadStored);
    QSignalSpy failed(simulator.get(), &DeviceSimulator::uploadFailed);
    connectClient();
    QByteArray content;
    QCOMPARE(download("0", "/b.txt", content), "downloadfile\n0\n3\n" + counterDigest(1));
    QCOMPARE(client->takeData(1), QByteArray("+"));
    client->send(uploadRequest("one.mp3", "first"));
    QCOMPARE(client->takeFrame(), frame("uploadfile\nready"));
    client->data.write("first");
    QCOMPARE(client->takeFrame(), frame("uploadfile\nstored\n" + md5Hex("first")));

    connectClient();
    QCOMPARE(download("0", "/b.txt", content), "downloadfile\n0\n3\n" + counterDigest(2));
    QCOMPARE(client->takeData(1), QByteArray("+"));
    // The third serving: the counter goes on to 3, but the two files that get a "+" are used up.
    // The leftover check further down proves that none came.
    QCOMPARE(download("0", "/M\xc3\xa4rchen.txt", content), "downloadfile\n0\n6\n" + counterDigest(3));
    QCOMPARE(content, QByteArray("Schnee"));
    client->send(uploadRequest("two.mp3", "second"));
    QCOMPARE(client->takeFrame(), frame("uploadfile\nready"));
    client->data.write("second");
    // The second upload of the simulator is the first on this connection. Its digest is right, so
    // the failure comes from the discarding alone.
    QCOMPARE(client->takeFrame(), frame("uploadfile\nfailed\ndiscarded"));
    QCOMPARE(client->leftoverDataAfterNextReply(), QByteArray());
    QCOMPARE(stored.count(), 1);
    QCOMPARE(failed.count(), 1);
    // The second argument of the signal is the reason, the same word that the receipt gives.
    QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("discarded"));
    QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/eTablet/var/music/two.mp3")));
}

void TestDeviceTransferFaults::closeDataAfterReceipt_data()
{
    using Receipt = DeviceFaults::UploadReceipt;
    QTest::addColumn<Receipt>("wording");
    QTest::addColumn<QByteArray>("sent"); // the content, announced with the digest of "tune"
    QTest::addColumn<QByteArray>("receipt"); // empty: none comes
    QTest::newRow("stored") << Receipt::Stored << QByteArray("tune") << "uploadfile\nstored\n" + md5Hex("tune");
    // "tuna" has the announced four bytes, so the upload completes and fails on its digest, not
    // for want of data.
    QTest::newRow("failed") << Receipt::Stored << QByteArray("tuna") << QByteArray("uploadfile\nfailed\nmd5 mismatch");
    QTest::newRow("in other words") << Receipt::OtherWords << QByteArray("tune")
                                    << "UPLOAD\nsaved\n" + md5Hex("tune");
    // The closing hangs on the receipt: where none is sent, the data connection has to stay open.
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

    // Written out by hand because the announced digest stays that of "tune", even in the row that
    // sends something else.
    client->send("uploadfile\n6\nSize=4\nPath=t.mp3\nName=t.mp3\nPathType=0\nmd5=" + md5Hex("tune") + '\n' + T);
    QVERIFY(!client->takeFrame().isEmpty());
    client->data.write(sent);
    if (!receipt.isEmpty()) {
        QCOMPARE(client->takeFrame(), frame(receipt));
        // The client must see the data connection closed by the other side; it does not close it
        // itself.
        QVERIFY(client->waitUntil([this] { return client->data.state() == QAbstractSocket::UnconnectedState; }));
    }
    // In the row without a receipt there is no frame to wait for, so the signals tell when the
    // upload has ended. Without this wait, the check that the data connection is still open could
    // run before the upload was over.
    QVERIFY(QTest::qWaitFor([&] { return uploadsStored.count() + uploadsFailed.count() == 1; }));

    // The command connection goes on; so does a new data connection.
    client->send("listfile\n99\n" + T);
    QCOMPARE(client->takeFrame(), frame("listfile\n99\n0"));
    QCOMPARE(client->command.state(), QAbstractSocket::ConnectedState);
    if (receipt.isEmpty()) {
        QCOMPARE(client->data.state(), QAbstractSocket::ConnectedState);
        return;
    }
    // Only the data connection is made again. The download proves that the simulator accepts it
    // and pairs it with the command connection that was there before.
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
    // 262145 bytes, read at most 65536 at a time, take four full reads and one of a single byte,
    // with four pauses in between. Exactly 65536 bytes are one read and need no pause.
    QTest::newRow("five reads") << qsizetype(4 * 64 * 1024 + 1) << 4;
    QTest::newRow("one read") << qsizetype(64 * 1024) << 0;
    // With Size=0 no data follows, and the upload still has to be stored and get its receipt.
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
    // The answer comes behind the receipt although the request was sent while the upload was still
    // being read.
    QCOMPARE(client->takeFrame(), frame("listfile\n99\n0"));
    QCOMPARE(readFile(root() + QStringLiteral("/eTablet/var/music/slow.mp3")), song);
}

void TestDeviceTransferFaults::uploadExchanges_data()
{
    QTest::addColumn<DeviceFaults>("faults");
    QTest::addColumn<QList<QByteArray>>("requests");
    QTest::addColumn<QList<QByteArray>>("uploads");  // bytes sent once each request is taken (null: none)
    QTest::addColumn<QByteArray>("expected");        // the command connection after the greeting
    QTest::addColumn<QStringList>("failures");       // the reasons of uploads not stored, in order
    QTest::addColumn<QStringList>("music");          // name=content of every file in the music folder afterwards

    const QByteArray a = "tune a", b = "tune b", c = "tune c";
    const QByteArray upA = uploadRequest("a.mp3", a);
    // Announces the digest of another text, so the upload of "tune a" ends in a mismatch.
    const QByteArray upBadA = uploadRequest("a.mp3", a, md5Hex("other"));
    const QByteArray upKept = uploadRequest("kept.mp3", b);
    // Mind the names: b.mp3 carries "tune c", while "tune b" goes to kept.mp3, the file that is
    // already there when a row starts.
    const QByteArray upB = uploadRequest("b.mp3", c);
    // Folder 99 is unknown, so the request is refused at once and no bytes are sent for it.
    const QByteArray refused = "uploadfile\n99\nSize=1\nPath=r.mp3\nName=r.mp3\nPathType=0\nmd5=" + md5Hex("r")
                               + '\n' + T;
    const QByteArray list = "listfile\n99\n" + T;
    const QByteArray ready = frame("uploadfile\nready");
    const QByteArray goAhead = frame("UPLOAD\ngo ahead, send it");
    const QByteArray listed = frame("listfile\n99\n0");
    auto stored = [](const QByteArray &content) { return frame("uploadfile\nstored\n" + md5Hex(content)); };
    const QByteArray mismatch = frame("uploadfile\nfailed\nmd5 mismatch");
    const QByteArray discarded = frame("uploadfile\nfailed\ndiscarded");
    // The digest that a receipt with a wrong digest carries, whatever was uploaded.
    const QByteArray neverSent = md5Hex("never sent");
    // Null and not just empty: uploadExchanges() tells by isNull() that a request has no upload to
    // send.
    const QByteArray none;
    const QString kept = QStringLiteral("kept.mp3=earlier version");
    const QString storedA = QStringLiteral("a.mp3=tune a");
    const QStringList onlyKept{kept};
    const QStringList noFailures;
    const QString digestFailure = QStringLiteral("md5 mismatch");
    const QString discard = QStringLiteral("discarded");

    DeviceFaults noDigest;
    noDigest.uploadReceipt = Receipt::NoDigest;
    QTest::newRow("no digest: stored") << noDigest << QList<QByteArray>{upA} << QList<QByteArray>{a}
                                       << ready + frame("uploadfile\nstored") << noFailures
                                       << QStringList{storedA, kept};
    // Leaving out the digest changes the receipt of a stored upload only; the failure reads as
    // usual.
    QTest::newRow("no digest: failed") << noDigest << QList<QByteArray>{upBadA} << QList<QByteArray>{a}
                                       << ready + mismatch << QStringList{digestFailure} << onlyKept;

    DeviceFaults second;
    second.discardedUploads = {2};
    // A discarded upload must not touch the file it would have replaced, so kept.mp3 still has its
    // earlier content.
    QTest::newRow("the second discarded, an earlier file of its name kept")
        << second << QList<QByteArray>{upA, upKept, upB} << QList<QByteArray>{a, b, c}
        << ready + stored(a) + ready + discarded + ready + stored(c) << QStringList{discard}
        << QStringList{storedA, QStringLiteral("b.mp3=tune c"), kept};
    DeviceFaults every;
    // 0 stands for every upload; other numbers count uploads from 1.
    every.discardedUploads = {0};
    QTest::newRow("every one discarded") << every << QList<QByteArray>{upA, upKept} << QList<QByteArray>{a, b}
                                         << ready + discarded + ready + discarded << QStringList{discard, discard}
                                         << onlyKept;
    DeviceFaults firstAndThird;
    // The order of the numbers does not matter. The second upload gets through and replaces the
    // earlier kept.mp3.
    firstAndThird.discardedUploads = {3, 1};
    QTest::newRow("the first and the third discarded")
        << firstAndThird << QList<QByteArray>{upA, upKept, upB} << QList<QByteArray>{a, b, c}
        << ready + discarded + ready + stored(b) + ready + discarded << QStringList{discard, discard}
        << QStringList{QStringLiteral("kept.mp3=tune b")};
    // Discarding comes before the comparison of digests, as both the receipt and the reported
    // reason say "discarded".
    QTest::newRow("discarded though its digest is wrong too")
        << every << QList<QByteArray>{upBadA} << QList<QByteArray>{a} << ready + discarded << QStringList{discard}
        << onlyKept;
    DeviceFaults discardNoDigest = noDigest;
    discardNoDigest.discardedUploads = {1};
    QTest::newRow("discarded, no digest") << discardNoDigest << QList<QByteArray>{upA} << QList<QByteArray>{a}
                                          << ready + discarded << QStringList{discard} << onlyKept;
    // In other words the receipt blames the checksum, while the reason the simulator reports is
    // still the discarding.
    DeviceFaults discardOtherWords;
    discardOtherWords.uploadReceipt = Receipt::OtherWords;
    discardOtherWords.discardedUploads = {1};
    QTest::newRow("discarded, in other words")
        << discardOtherWords << QList<QByteArray>{upA} << QList<QByteArray>{a}
        << goAhead + frame("UPLOAD\ndiscarded\nchecksum differs") << QStringList{discard} << onlyKept;
    // The go-ahead is sent as usual and only the receipt is dropped, so the listing's answer
    // follows directly.
    DeviceFaults discardSilently;
    discardSilently.uploadReceipt = Receipt::None;
    discardSilently.discardedUploads = {1};
    QTest::newRow("discarded, no receipt") << discardSilently << QList<QByteArray>{upA, list}
                                           << QList<QByteArray>{a, none} << ready + listed << QStringList{discard}
                                           << onlyKept;

    // The given words take the place of the whole failure receipt, its first line included. The
    // upload stored after it gets the normal receipt.
    DeviceFaults rejected;
    rejected.uploadFailureWords = QByteArray("uploadfile\nrejected");
    QTest::newRow("failure words for a digest that differs")
        << rejected << QList<QByteArray>{upBadA, upB} << QList<QByteArray>{a, c}
        << ready + frame("uploadfile\nrejected") + ready + stored(c) << QStringList{digestFailure}
        << QStringList{QStringLiteral("b.mp3=tune c"), kept};
    DeviceFaults notStored = every;
    notStored.uploadFailureWords = QByteArray("uploadfile\nnot stored");
    QTest::newRow("failure words for a discarded upload")
        << notStored << QList<QByteArray>{upA} << QList<QByteArray>{a} << ready + frame("uploadfile\nnot stored")
        << QStringList{discard} << onlyKept;
    DeviceFaults otherWordsRefused;
    otherWordsRefused.uploadReceipt = Receipt::OtherWords;
    otherWordsRefused.uploadFailureWords = QByteArray("UPLOAD\nrefused");
    QTest::newRow("failure words for receipts in other words")
        << otherWordsRefused << QList<QByteArray>{upBadA, upB} << QList<QByteArray>{a, c}
        << goAhead + frame("UPLOAD\nrefused") + goAhead + frame("UPLOAD\nsaved\n" + md5Hex(c))
        << QStringList{digestFailure} << QStringList{QStringLiteral("b.mp3=tune c"), kept};

    // Only the receipt lies: the file is stored with the right content and no failure is reported.
    DeviceFaults wrong;
    wrong.wrongReceiptDigest = true;
    QTest::newRow("a wrong digest in the receipt, the file stored")
        << wrong << QList<QByteArray>{upA} << QList<QByteArray>{a} << ready + frame("uploadfile\nstored\n" + neverSent)
        << noFailures << QStringList{storedA, kept};
    QTest::newRow("a wrong digest leaves a failure as it was")
        << wrong << QList<QByteArray>{upBadA} << QList<QByteArray>{a} << ready + mismatch
        << QStringList{digestFailure} << onlyKept;
    DeviceFaults wrongOtherWords = wrong;
    wrongOtherWords.uploadReceipt = Receipt::OtherWords;
    QTest::newRow("a wrong digest in other words")
        << wrongOtherWords << QList<QByteArray>{upA} << QList<QByteArray>{a}
        << goAhead + frame("UPLOAD\nsaved\n" + neverSent) << noFailures << QStringList{storedA, kept};

    // The receipt of an upload is kept back until the device has answered the next request. In the
    // first row the go-ahead for b.mp3 lets out the receipt of a.mp3, and the listing's answer
    // then lets out that of b.mp3.
    DeviceFaults late;
    late.lateUploadReceipt = true;
    QTest::newRow("held: after the next upload's go-ahead")
        << late << QList<QByteArray>{upA, upB, list} << QList<QByteArray>{a, c, none}
        << ready + ready + stored(a) + listed + stored(c) << noFailures
        << QStringList{storedA, QStringLiteral("b.mp3=tune c"), kept};
    QTest::newRow("held: after a download's reply")
        << late << QList<QByteArray>{upA, "downloadfile\n0\nPath=/b.txt\n" + T} << QList<QByteArray>{a, none}
        << ready + frame("downloadfile\n0\n3\n" + md5Hex("abc")) + stored(a) << noFailures
        << QStringList{storedA, kept};
    // A refusal is an answer like any other and releases the held receipt. The one failure
    // reported is that of the refused request.
    QTest::newRow("held: after a refusal")
        << late << QList<QByteArray>{upA, refused} << QList<QByteArray>{a, none}
        << ready + frame("uploadfile\nrefused\nunknown folder") + stored(a)
        << QStringList{QStringLiteral("unknown folder")} << QStringList{storedA, kept};
    QTest::newRow("held: a failure") << late << QList<QByteArray>{upBadA, list} << QList<QByteArray>{a, none}
                                     << ready + listed + mismatch << QStringList{digestFailure} << onlyKept;
    // Request 2, the listing of folder 98, gets no answer and so releases nothing; the receipt
    // goes out behind the answer to request 3.
    DeviceFaults lateStalled = late;
    lateStalled.stall = true;
    lateStalled.stallOnlyRequest = 2;
    QTest::newRow("held: past a request that gets no answer")
        << lateStalled << QList<QByteArray>{upA, "listfile\n98\n" + T, list} << QList<QByteArray>{a, none, none}
        << ready + listed + stored(a) << noFailures << QStringList{storedA, kept};
    // Request 2 is answered twice, and the receipt must not slip in between the copies.
    DeviceFaults lateTwice = late;
    lateTwice.repliedTwice = {2};
    QTest::newRow("held: after both copies of an answer sent twice")
        << lateTwice << QList<QByteArray>{upA, list} << QList<QByteArray>{a, none} << ready + listed + listed + stored(a)
        << noFailures << QStringList{storedA, kept};
    const QByteArray downloaded = frame("downloadfile\n0\n3\n" + md5Hex("abc"));
    QTest::newRow("held: after both copies of a download sent twice")
        << lateTwice << QList<QByteArray>{upA, "downloadfile\n0\nPath=/b.txt\n" + T} << QList<QByteArray>{a, none}
        << ready + downloaded + downloaded + stored(a) << noFailures << QStringList{storedA, kept};
    DeviceFaults lateUnasked = late;
    // The frame "status" goes out ahead of the answer to request 2. As it answers nothing, the
    // receipt has to come after the listing's answer and not after this frame.
    lateUnasked.unaskedFrames = {{2, "status", true}};
    QTest::newRow("held: after an answer that shares its write")
        << lateUnasked << QList<QByteArray>{upA, list} << QList<QByteArray>{a, none}
        << ready + frame("status") + listed + stored(a) << noFailures << QStringList{storedA, kept};
    DeviceFaults lateDelayed = late;
    lateDelayed.uploadReceiptDelayMs = 30;
    QTest::newRow("held, then delayed") << lateDelayed << QList<QByteArray>{upA, list} << QList<QByteArray>{a, none}
                                        << ready + listed + stored(a) << noFailures << QStringList{storedA, kept};
    DeviceFaults lateNoDigest = noDigest;
    lateNoDigest.lateUploadReceipt = true;
    QTest::newRow("held, no digest") << lateNoDigest << QList<QByteArray>{upA, list} << QList<QByteArray>{a, none}
                                     << ready + listed + frame("uploadfile\nstored") << noFailures
                                     << QStringList{storedA, kept};

    // Two go-aheads still mean one upload: "tune a" is sent once, stored once and gets one
    // receipt.
    DeviceFaults twice;
    twice.repliedTwice = {1};
    QTest::newRow("a go-ahead sent twice") << twice << QList<QByteArray>{upA, list} << QList<QByteArray>{a, none}
                                           << ready + ready + stored(a) + listed << noFailures
                                           << QStringList{storedA, kept};
    // The refusal is sent twice but reported as a single failure.
    QTest::newRow("a refusal sent twice")
        << twice << QList<QByteArray>{refused, list} << QList<QByteArray>{none, none}
        << frame("uploadfile\nrefused\nunknown folder") + frame("uploadfile\nrefused\nunknown folder") + listed
        << QStringList{QStringLiteral("unknown folder")} << onlyKept;
}

void TestDeviceTransferFaults::uploadExchanges()
{
    QFETCH(DeviceFaults, faults);
    QFETCH(QList<QByteArray>, requests);
    QFETCH(QList<QByteArray>, uploads);
    QFETCH(QByteArray, expected);
    QFETCH(QStringList, failures);
    QFETCH(QStringList, music);
    const QString musicFolder = root() + QStringLiteral("/eTablet/var/music/");
    // Written before the simulator starts, so that each row can show whether an upload replaced
    // the file or left it alone.
    writeFile(musicFolder + QStringLiteral("kept.mp3"), "earlier version");
    startSimulator(faults);
    QSignalSpy storedSpy(simulator.get(), &DeviceSimulator::uploadStored);
    QSignalSpy failedSpy(simulator.get(), &DeviceSimulator::uploadFailed);
    connectClient();

    for (qsizetype i = 0; i < requests.size(); ++i) {
        client->send(requests.at(i));
        // Waits for the simulator to take the request and not for an answer, because one row has a
        // request that gets none.
        QVERIFY(QTest::qWaitFor([&] { return simulator->receivedRequests().size() == i + 1; }));
        if (uploads.at(i).isNull())
            continue;
        // The upload has ended, its receipt sent or held, before the next request goes.
        const qsizetype ended = storedSpy.count() + failedSpy.count() + 1;
        client->data.write(uploads.at(i));
        QVERIFY(QTest::qWaitFor([&] { return storedSpy.count() + failedSpy.count() == ended; }));
    }
    // Waits for at least the expected number of bytes; any that came in excess then make the
    // comparison below fail.
    QVERIFY(client->waitUntil([&] { return client->commandBytes.size() >= expected.size(); }));
    QCOMPARE(client->commandBytes, expected);
    // Nothing more comes: no third copy, no receipt held back.
    client->commandBytes.clear();
    // An unknown request is still answered, and that answer would also release a receipt that was
    // wrongly held.
    client->send("nothing\n" + T);
    QCOMPARE(client->takeFrame(), frame("error\nunknown request"));
    QCOMPARE(client->commandBytes, QByteArray());

    QStringList reasons;
    for (const QList<QVariant> &failure : std::as_const(failedSpy))
        reasons.append(failure.at(1).toString());
    QCOMPARE(reasons, failures);
    QStringList found;
    // Hidden files are listed too, so a leftover under a hidden name would show. Sorting by name
    // gives the order of the music column: a.mp3, b.mp3, kept.mp3.
    for (const QString &name : QDir(musicFolder).entryList(QDir::Files | QDir::Hidden, QDir::Name))
        found.append(name + QLatin1Char('=') + QString::fromUtf8(readFile(musicFolder + name)));
    QCOMPARE(found, music);
}

// A held receipt does not go out on its own, however long the device waits;
// its delay counts from the answer it follows.
void TestDeviceTransferFaults::heldReceiptWaitsForTheNextAnswer()
{
    DeviceFaults faults;
    faults.lateUploadReceipt = true;
    faults.uploadReceiptDelayMs = 300;
    startSimulator(faults);
    QSignalSpy storedSpy(simulator.get(), &DeviceSimulator::uploadStored);
    connectClient();
    client->send(uploadRequest("held.mp3", "held"));
    QCOMPARE(client->takeFrame(), frame("uploadfile\nready"));
    client->data.write("held");
    QVERIFY(storedSpy.wait());
    const QByteArray receipt = frame("uploadfile\nstored\n" + md5Hex("held"));
    // Twice the delay passes with nothing on the command connection. A delay counted from the end
    // of the upload would have run out within these 600 ms.
    QVERIFY(!client->waitUntil([&] { return !client->commandBytes.isEmpty(); }, 2 * faults.uploadReceiptDelayMs));

    QElapsedTimer sinceAsked;
    sinceAsked.start();
    client->send("listfile\n99\n" + T);
    QCOMPARE(client->takeFrame(), frame("listfile\n99\n0"));
    // The answer itself is not delayed; it has to arrive before the 300 ms are over.
    QVERIFY2(sinceAsked.elapsed() < faults.uploadReceiptDelayMs, qPrintable(QString::number(sinceAsked.elapsed())));
    QCOMPARE(client->takeFrame(), receipt);
    // A little below the delay, for the timers' millisecond rounding.
    QVERIFY2(sinceAsked.elapsed() >= faults.uploadReceiptDelayMs - 20,
             qPrintable(QString::number(sinceAsked.elapsed())));
}

// A receipt still held when its command connection closes never reaches a later one.
void TestDeviceTransferFaults::heldReceiptGoesWithItsConnection()
{
    DeviceFaults faults;
    faults.lateUploadReceipt = true;
    startSimulator(faults);
    QSignalSpy storedSpy(simulator.get(), &DeviceSimulator::uploadStored);
    connectClient();
    client->send(uploadRequest("held.mp3", "held"));
    QCOMPARE(client->takeFrame(), frame("uploadfile\nready"));
    client->data.write("held");
    QVERIFY(storedSpy.wait());

    connectClient();
    // The answer to the listing would release the old receipt if it had outlived its connection.
    // Replies are only checked for having come, but a stray receipt would push the frames back by
    // one and make the comparisons below fail.
    for (const QByteArray &request : {"listfile\n99\n" + T, uploadRequest("next.mp3", "next")}) {
        client->send(request);
        QVERIFY(!client->takeFrame().isEmpty());
    }
    client->data.write("next");
    QVERIFY(storedSpy.wait());
    client->send("nothing\n" + T);
    // The answer to the unknown request comes first and then releases the receipt for next.mp3,
    // which was held like the first one.
    QCOMPARE(client->takeFrame(), frame("error\nunknown request"));
    QCOMPARE(client->takeFrame(), frame("uploadfile\nstored\n" + md5Hex("next")));
    QCOMPARE(client->commandBytes, QByteArray());
    // What is lost with the connection is the receipt, not the upload: the file is in place.
    QCOMPARE(readFile(root() + QStringLiteral("/eTablet/var/music/held.mp3")), QByteArray("held"));
}

// Runs the tests with an event loop, which the sockets and timers need, but without a GUI. The moc
// file is included after it because the class with Q_OBJECT is declared in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestDeviceTransferFaults)
#include "tst_devicetransferfaults.moc"
