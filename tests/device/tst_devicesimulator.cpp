// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulatorfixture.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QXmlStreamReader>

// Exercises DeviceSimulator over TCP and compares the bytes it sends with exact expectations.
// Requests ending in the terminator T go out on a command connection, framed replies come back on
// it, and listing, download and upload bytes travel on a separate data connection. A test fills in
// a DeviceFaults, hands it to startSimulator(), connects a client, and then checks replies, data,
// signals and the folder tree. The tree, the simulator and the client are shared through the
// fixture and handled by init() and cleanup(), so a test must start the simulator before it
// connects. Upload rows carry the receipt wording as a column, which the metatype declaration
// allows.
Q_DECLARE_METATYPE(DeviceFaults::UploadReceipt)

class TestDeviceSimulator : public SimulatorFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // QtTest pairs a function with its table by name: greetingBytes_data() fills the rows and
    // greetingBytes() runs once for each of them. Renaming one of the two without the other breaks
    // the pair.
    void greetingBytes_data();
    void greetingBytes();
    void replies_data();
    void replies();
    void requestsAreRecordedVerbatim();
    void requestsSplitAcrossWrites();
    void largeFileArrivesWhole_data();
    void largeFileArrivesWhole();
    void dataConnectionAfterCommandConnection();
    void newConnectionsReplaceOldOnes();

    void upload_data();
    void upload();
    void delayedUploadReceipt();
    void uploadMismatchKeepsEarlierFile();
    void uploadRefused_data();
    void uploadRefused();

    void stallOnlyTheKthRequest();
    void announcedLengthFaults_data();
    void announcedLengthFaults();
    void closeDuringTransfer_data();
    void closeDuringTransfer();
    void closeDuringUpload();
    void dataBeforeReply();
    void hostileNames_data();
    void hostileNames();
    void hostileNameOnlyInChosenFolder();
    void malformedListingIsServed();

private:
    // Shared by replies() and announcedLengthFaults(). QFETCH looks columns up by name and type
    // while the test runs, so both tables must offer faults, request, replyBody and data with the
    // same types.
    void checkReplyRow();
};

// QtTest calls this before each test function and again before each data row, so files stored by
// one upload row are not there to mislead the next.
void TestDeviceSimulator::init()
{
    setUpTree();
}

// QtTest calls this even after a failed check has left the test function early, so the tests need
// no clean-up code of their own.
void TestDeviceSimulator::cleanup()
{
    tearDown();
}

// The first three rows expect the same bytes although the faults differ: spreading the greeting
// over writes in another way must not change its content. Only the last row expects less, the
// first frame without the "ready" one.
void TestDeviceSimulator::greetingBytes_data()
{
    QTest::addColumn<DeviceFaults>("faults");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("two frames") << DeviceFaults{} << greetings;
    DeviceFaults oneWrite;
    oneWrite.greetingsInOneWrite = true;
    QTest::newRow("both in one write") << oneWrite << greetings;
    DeviceFaults split;
    split.splitFrames = true;
    QTest::newRow("split into pieces") << split << greetings;
    DeviceFaults single;
    single.singleGreeting = true;
    QTest::newRow("only the first") << single << frame("EA800\nVellumsync device simulator");
}

void TestDeviceSimulator::greetingBytes()
{
    QFETCH(DeviceFaults, faults);
    QFETCH(QByteArray, expected);
    startSimulator(faults);
    client = std::make_unique<RawDeviceClient>();
    // Uses connectTo() and not connectClient(), because the greeting has to stay among the
    // received bytes for the comparison at the end. After connectClient() the next frame is
    // already the reply to the first request.
    QVERIFY(client->connectTo(simulator->commandPort(), simulator->dataPort()));
    // The reply to a first request marks the end of the greeting.
    client->send("listfile\n99\n" + T);
    // Folder 99 is unknown, so the announced length is 0 and no listing bytes follow on the data
    // connection.
    const QByteArray reply = frame("listfile\n99\n0");
    QVERIFY(client->waitUntil([&] { return client->commandBytes.endsWith(reply); }));
    // Comparing the whole stream, not frame by frame, also catches stray bytes before, between or
    // after the greeting frames.
    QCOMPARE(client->commandBytes, expected + reply);
}

// Each row gives a request, the body of the one reply frame and the bytes due on the data
// connection. The split and slow rows repeat requests from the normal rows with the same
// expectations, since pacing may change when bytes arrive but not which ones.
void TestDeviceSimulator::replies_data()
{
    QTest::addColumn<DeviceFaults>("faults");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("replyBody");
    QTest::addColumn<QByteArray>("data");

    const DeviceFaults normal;
    DeviceFaults split;
    split.splitFrames = true;
    split.randomSeed = 7;
    // Chunks of 97 bytes divide the 45000-byte file unevenly: 463 full chunks make 44911 bytes and
    // a last one carries the remaining 89. That row therefore also covers the short final chunk.
    DeviceFaults slow;
    slow.slowData = true;
    slow.slowChunkBytes = 97;
    slow.slowPauseMs = 1;

    QTest::newRow("line listing") << normal << "listfile\n0\n" + T
                                  << "listfile\n0\n" + QByteArray::number(ebookListing.size()) << ebookListing;
    // An unknown folder is answered with length 0, not with an error. The explicit QByteArray
    // matters in these rows: QtTest stores a bare string literal as a QString, which would not
    // match the column's type.
    QTest::newRow("line listing, unknown folder") << normal << "listfile\n99\n" + T << QByteArray("listfile\n99\n0")
                                                  << QByteArray();
    QTest::newRow("line listing, folder missing in the tree")
        << normal << "listfile\n5\n" + T << QByteArray("listfile\n5\n0") << QByteArray();
    QTest::newRow("line listing, empty folder") << normal << "listfile\n4\n" + T << QByteArray("listfile\n4\n0")
                                                << QByteArray();
    QTest::newRow("line listing, subfolders left out")
        << normal << "listfile\n2\n" + T << QByteArray("listfile\n2\n26") << photosLineListing;
    // The XML reply has one line more than the line listing: after the length comes the word XML,
    // and it stays there when the length is 0.
    QTest::newRow("XML listing") << normal << "xmlfile\n2\n" + T
                                 << "xmlfile\n2\n" + QByteArray::number(photosXml.size()) + "\nXML" << photosXml;
    QTest::newRow("XML listing, unknown folder") << normal << "xmlfile\n99\n" + T
                                                 << QByteArray("xmlfile\n99\n0\nXML") << QByteArray();
    QTest::newRow("XML listing, folder missing in the tree")
        << normal << "xmlfile\n5\n" + T << QByteArray("xmlfile\n5\n0\nXML") << QByteArray();
    // A download reply gives the folder, the length and the MD5 digest of the content, here 3 and
    // the digest of "abc". The path is relative to the folder, and the next row shows that its
    // leading slash is optional.
    QTest::newRow("download from the folder root")
        << normal << "downloadfile\n0\nPath=/b.txt\n" + T << "downloadfile\n0\n3\n" + md5Hex("abc")
        << QByteArray("abc");
    QTest::newRow("download without leading slash")
        << normal << "downloadfile\n0\nPath=b.txt\n" + T << "downloadfile\n0\n3\n" + md5Hex("abc")
        << QByteArray("abc");
    QTest::newRow("download, non-ASCII name")
        << normal << "downloadfile\n0\nPath=/M\xc3\xa4rchen.txt\n" + T
        << "downloadfile\n0\n6\n" + md5Hex("Schnee") << QByteArray("Schnee");
    // The path may run through subfolders, although the line listing leaves them out. The blanks
    // and the ampersand travel as they are, because the path ends at the line feed and nothing in
    // it is escaped.
    QTest::newRow("download from a subfolder")
        << normal << "downloadfile\n2\nPath=Camera/2024/x & y.jpg\n" + T << "downloadfile\n2\n2\n" + md5Hex("xy")
        << QByteArray("xy");
    QTest::newRow("download of a 45000-byte file")
        << normal << "downloadfile\n12\nPath=/library.db\n" + T
        << "downloadfile\n12\n45000\n" + md5Hex(patternBytes(45000)) << patternBytes(45000);
    // An empty file and a missing one are both announced with length 0. The digest line tells them
    // apart: here it holds the digest of no bytes, while for a missing file it is empty.
    QTest::newRow("download of an empty file")
        << normal << "downloadfile\n0\nPath=/empty.txt\n" + T << "downloadfile\n0\n0\n" + md5Hex("")
        << QByteArray();
    QTest::newRow("download of a missing file") << normal << "downloadfile\n0\nPath=/gone.txt\n" + T
                                                << QByteArray("downloadfile\n0\n0\n") << QByteArray();
    QTest::newRow("download of a folder") << normal << "downloadfile\n2\nPath=Camera\n" + T
                                          << QByteArray("downloadfile\n2\n0\n") << QByteArray();
    QTest::newRow("download from an unknown folder") << normal << "downloadfile\n99\nPath=/b.txt\n" + T
                                                     << QByteArray("downloadfile\n99\n0\n") << QByteArray();
    // Folder 0 is eTablet/var/ebook, so three steps up lead to the root of the tree, where
    // secret.txt does exist. The answer for a missing file thus comes from the path being turned
    // down, not from a file that is not there.
    QTest::newRow("download leading out of the folder")
        << normal << "downloadfile\n0\nPath=../../../secret.txt\n" + T << QByteArray("downloadfile\n0\n0\n")
        << QByteArray();
    // This path would resolve to a place inside folder 2, yet it gets the answer for a missing
    // file. A .. component is turned down wherever it stands, not just when it leads outside.
    QTest::newRow("download with .. inside the path")
        << normal << "downloadfile\n2\nPath=Camera/../sun.jpg\n" + T << QByteArray("downloadfile\n2\n0\n")
        << QByteArray();
    QTest::newRow("unknown request") << normal << "format\nc:\n" + T << QByteArray("error\nunknown request")
                                     << QByteArray();
    QTest::newRow("split frames, line listing")
        << split << "listfile\n0\n" + T << "listfile\n0\n" + QByteArray::number(ebookListing.size())
        << ebookListing;
    QTest::newRow("split frames, download") << split << "downloadfile\n0\nPath=/b.txt\n" + T
                                            << "downloadfile\n0\n3\n" + md5Hex("abc") << QByteArray("abc");
    QTest::newRow("slow data, XML listing")
        << slow << "xmlfile\n2\n" + T << "xmlfile\n2\n" + QByteArray::number(photosXml.size()) + "\nXML"
        << photosXml;
    QTest::newRow("slow data, 45000-byte file")
        << slow << "downloadfile\n12\nPath=/library.db\n" + T
        << "downloadfile\n12\n45000\n" + md5Hex(patternBytes(45000)) << patternBytes(45000);
}

void TestDeviceSimulator::replies()
{
    checkReplyRow();
}

// One row of a reply table: the request, the exact reply frame, the exact
// data after it, and nothing more on the data connection.
void TestDeviceSimulator::checkReplyRow()
{
    QFETCH(DeviceFaults, faults);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, replyBody);
    QFETCH(QByteArray, data);
    startSimulator(faults);
    connectClient();

    client->send(request);
    QCOMPARE(client->takeFrame(), frame(replyBody));
    // The number of bytes to take comes from the row, not from the announced length. The rows with
    // wrong lengths depend on that: a file announced with 8 bytes still delivers the 3 bytes of
    // "abc".
    QCOMPARE(client->takeData(data.size()), data);
    // takeData() asked for no more than the expected bytes, so surplus ones would go unnoticed
    // without this check. It is also what proves that the rows with empty data send nothing.
    QCOMPARE(client->leftoverDataAfterNextReply(), QByteArray());
}

// Checks the two ways of seeing what arrived, the receivedRequests() list and the requestReceived
// signal. Both must hold the raw bytes with the terminator still attached.
void TestDeviceSimulator::requestsAreRecordedVerbatim()
{
    startSimulator();
    // The spy is set up before the client connects, so no request can arrive unseen.
    QSignalSpy received(simulator.get(), &DeviceSimulator::requestReceived);
    connectClient();
    const QList<QByteArray> requests{"listfile\n0\n" + T, "xmlfile\n5\n" + T,
                                     "downloadfile\n0\nPath=/b.txt\n" + T};
    for (const QByteArray &request : requests) {
        client->send(request);
        // Waiting for each reply before sending the next request keeps the requests apart.
        // Requests that run into each other are the subject of requestsSplitAcrossWrites().
        QVERIFY(!client->takeFrame().isEmpty());
    }
    QCOMPARE(simulator->receivedRequests(), requests);
    QCOMPARE(received.count(), requests.size());
    QCOMPARE(received.at(2).at(0).toByteArray(), requests.at(2));
}

void TestDeviceSimulator::requestsSplitAcrossWrites()
{
    startSimulator();
    connectClient();
    const QByteArray first = "listfile\n99\n" + T;
    const QByteArray second = "xmlfile\n98\n" + T;
    const QByteArray both = first + second;
    // A request torn inside its terminator, and the next one glued to its end.
    client->send(both.left(first.size() - 3));
    // Pushes the first part out on its own, or both parts could leave in a single write.
    // waitForBytesWritten() returns false when nothing is pending, so the second condition accepts
    // a part that has already been handed over.
    QVERIFY(client->command.waitForBytesWritten(1000) || client->command.bytesToWrite() == 0);
    client->send(both.mid(first.size() - 3));
    // Replies come in the order of the requests. The different folder numbers, 99 and 98, and the
    // different request types show which request each frame answers.
    QCOMPARE(client->takeFrame(), frame("listfile\n99\n0"));
    QCOMPARE(client->takeFrame(), frame("xmlfile\n98\n0\nXML"));
    // The recorded list must show two complete requests, cut at the terminator and not at the
    // borders of the writes.
    QCOMPARE(simulator->receivedRequests(), (QList<QByteArray>{first, second}));
}

void TestDeviceSimulator::largeFileArrivesWhole_data()
{
    QTest::addColumn<qsizetype>("size");
    // 3 * 1024 * 1024 + 1 is 3145729, so a transfer in blocks of any power of two above 1 ends
    // with a partial block. The 2 MiB row is the opposite case, where blocks of a power of two up
    // to that size fit exactly.
    QTest::newRow("one byte over 3 MiB") << qsizetype(3 * 1024 * 1024 + 1);
    QTest::newRow("exactly 2 MiB") << qsizetype(2 * 1024 * 1024);
}

void TestDeviceSimulator::largeFileArrivesWhole()
{
    QFETCH(qsizetype, size);
    const QByteArray content = patternBytes(size);
    // The file is put into the directory behind folder 0 before the simulator starts, and it is
    // then requested by its name alone.
    writeFile(root() + QStringLiteral("/eTablet/var/ebook/big.pdf"), content);
    startSimulator();
    connectClient();
    client->send("downloadfile\n0\nPath=/big.pdf\n" + T);
    QCOMPARE(client->takeFrame(), frame("downloadfile\n0\n" + QByteArray::number(size) + '\n' + md5Hex(content)));
    QCOMPARE(client->takeData(size, 20000), content);
    QCOMPARE(client->leftoverDataAfterNextReply(), QByteArray());
}

// Connects the command side alone, so the reply has to be sent while there is no data connection
// for the file. The reply must not wait for one, and the file's bytes must not get lost.
void TestDeviceSimulator::dataConnectionAfterCommandConnection()
{
    startSimulator();
    client = std::make_unique<RawDeviceClient>();
    QVERIFY(client->connectCommand(simulator->commandPort()));
    QCOMPARE(client->takeFrame(), frame("EA800\nVellumsync device simulator"));
    QCOMPARE(client->takeFrame(), frame("EA800\nready"));
    client->send("downloadfile\n0\nPath=/b.txt\n" + T);
    QCOMPARE(client->takeFrame(), frame("downloadfile\n0\n3\n" + md5Hex("abc")));
    // The announced bytes wait for a data connection.
    QVERIFY(client->connectData(simulator->dataPort()));
    QCOMPARE(client->takeData(3), QByteArray("abc"));
}

void TestDeviceSimulator::newConnectionsReplaceOldOnes()
{
    startSimulator();
    connectClient();
    RawDeviceClient second;
    // Both spies have to exist before the second client connects, because its arrival is what
    // closes the first client's sockets.
    QSignalSpy firstCommandClosed(&client->command, &QTcpSocket::disconnected);
    QSignalSpy firstDataClosed(&client->data, &QTcpSocket::disconnected);
    QVERIFY(second.connectTo(simulator->commandPort(), simulator->dataPort()));
    // wait() returns true only for a signal that comes while it is waiting. If the socket was
    // closed earlier, wait() runs into its timeout and the count shows that the signal did come.
    QVERIFY(firstCommandClosed.wait() || firstCommandClosed.count() == 1);
    // The count is asked first here, as the data socket may well have closed during the wait for
    // the command socket.
    QVERIFY(firstDataClosed.count() == 1 || firstDataClosed.wait());

    // The newcomer gets the full greeting and a working data connection, so the takeover leaves
    // nothing behind from the first client.
    QCOMPARE(second.takeFrame(), frame("EA800\nVellumsync device simulator"));
    QCOMPARE(second.takeFrame(), frame("EA800\nready"));
    second.send("downloadfile\n0\nPath=/b.txt\n" + T);
    QCOMPARE(second.takeFrame(), frame("downloadfile\n0\n3\n" + md5Hex("abc")));
    QCOMPARE(second.takeData(3), QByteArray("abc"));
}

// The rows cross three receipt wordings with matching and wrong digests. What ends up on disk
// depends on the digest alone; the wording changes only what the client is told.
void TestDeviceSimulator::upload_data()
{
    using Receipt = DeviceFaults::UploadReceipt;
    QTest::addColumn<Receipt>("wording");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("announcedMd5");
    QTest::addColumn<QByteArray>("goAhead");
    QTest::addColumn<QByteArray>("receipt"); // empty: none comes
    QTest::addColumn<bool>("stored");

    const QByteArray song = patternBytes(70000);
    const QByteArray ready = "uploadfile\nready";
    QTest::newRow("digest matches") << Receipt::Stored << song << md5Hex(song) << ready
                                    << "uploadfile\nstored\n" + md5Hex(song) << true;
    // The digests are compared without regard to case. The receipt carries the digest as md5Hex()
    // writes it and not as the client spelled it.
    QTest::newRow("digest in lower case") << Receipt::Stored << song << md5Hex(song).toLower() << ready
                                          << "uploadfile\nstored\n" + md5Hex(song) << true;
    // With size 0 no data byte will ever arrive, so the receipt has to come without one to trigger
    // it.
    QTest::newRow("empty file") << Receipt::Stored << QByteArray() << md5Hex("") << ready
                                << "uploadfile\nstored\n" + md5Hex("") << true;
    QTest::newRow("digest mismatch") << Receipt::Stored << song << md5Hex("something else") << ready
                                     << QByteArray("uploadfile\nfailed\nmd5 mismatch") << false;
    // A digest line that is present but empty counts as a mismatch; it does not switch the check
    // off.
    QTest::newRow("no digest") << Receipt::Stored << song << QByteArray() << ready
                               << QByteArray("uploadfile\nfailed\nmd5 mismatch") << false;

    // With no receipt the client cannot tell these two rows apart. The test learns the outcome
    // from the simulator's signals and from the folder.
    QTest::newRow("no receipt, stored") << Receipt::None << song << md5Hex(song) << ready << QByteArray() << true;
    QTest::newRow("no receipt, digest mismatch") << Receipt::None << song << md5Hex("other") << ready << QByteArray()
                                                 << false;

    const QByteArray goAhead = "UPLOAD\ngo ahead, send it";
    QTest::newRow("other words, stored") << Receipt::OtherWords << song << md5Hex(song) << goAhead
                                         << "UPLOAD\nsaved\n" + md5Hex(song) << true;
    QTest::newRow("other words, empty file") << Receipt::OtherWords << QByteArray() << md5Hex("") << goAhead
                                             << "UPLOAD\nsaved\n" + md5Hex("") << true;
    QTest::newRow("other words, digest mismatch") << Receipt::OtherWords << song << md5Hex("other") << goAhead
                                                  << QByteArray("UPLOAD\ndiscarded\nchecksum differs") << false;
}

void TestDeviceSimulator::upload()
{
    QFETCH(DeviceFaults::UploadReceipt, wording);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, announcedMd5);
    QFETCH(QByteArray, goAhead);
    QFETCH(QByteArray, receipt);
    QFETCH(bool, stored);
    DeviceFaults faults;
    faults.uploadReceipt = wording;
    startSimulator(faults);
    QSignalSpy storedSpy(simulator.get(), &DeviceSimulator::uploadStored);
    QSignalSpy failedSpy(simulator.get(), &DeviceSimulator::uploadFailed);
    connectClient();

    // The name contains a non-ASCII letter as two UTF-8 bytes. It is sent as raw bytes and decoded
    // with fromUtf8() further down to find the file on disk.
    const QByteArray name = "new s\xc3\xb6ng.mp3";
    client->send("uploadfile\n6\nSize=" + QByteArray::number(content.size()) + "\nPath=" + name + "\nName=" + name
                 + "\nPathType=0\nmd5=" + announcedMd5 + '\n' + T);
    QCOMPARE(client->takeFrame(), frame(goAhead));
    // The content is sent only after the go-ahead frame. For the empty-file rows this writes
    // nothing, and the upload must still finish.
    client->data.write(content);
    if (!receipt.isEmpty())
        QCOMPARE(client->takeFrame(), frame(receipt));
    // Without a receipt there is no frame to wait for, so the signals mark the end of the upload
    // in every row. The sum must be exactly 1: either stored or failed, and not both.
    QVERIFY(QTest::qWaitFor([&] { return storedSpy.count() + failedSpy.count() == 1; }));
    // The next reply follows at once: no receipt, or no second one, stands before it.
    client->send("listfile\n99\n" + T);
    QCOMPARE(client->takeFrame(), frame("listfile\n99\n0"));
    // The other wording is only useful if a client cannot recognise it by familiar words. This
    // guards the table itself: "discarded" and "checksum differs" pass, while a row reworded to
    // "failed" would be caught here.
    if (wording == DeviceFaults::UploadReceipt::OtherWords) {
        for (const char *word : {"refused", "error", "failed", "busy", "denied"}) {
            QVERIFY2(!goAhead.toLower().contains(word), word);
            QVERIFY2(!receipt.toLower().contains(word), word);
        }
    }

    const QString target = root() + QStringLiteral("/eTablet/var/music/") + QString::fromUtf8(name);
    QCOMPARE(QFileInfo::exists(target), stored);
    if (stored) {
        QCOMPARE(readFile(target), content);
        QCOMPARE(storedSpy.count(), 1);
        // Both sides are made canonical, because the tree may be reached through a symbolic link
        // and the same file would then have two different paths.
        QCOMPARE(QFileInfo(storedSpy.at(0).at(0).toString()).canonicalFilePath(), QFileInfo(target).canonicalFilePath());
    } else {
        QCOMPARE(failedSpy.count(), 1);
        // The signal's second argument is the reason. It reads "md5 mismatch" for each wording,
        // even where the client is told "checksum differs" or nothing at all.
        QCOMPARE(failedSpy.at(0).at(1).toString(), QStringLiteral("md5 mismatch"));
    }
    // Nothing but the upload itself is left in the music folder.
    QCOMPARE(QDir(root() + QStringLiteral("/eTablet/var/music")).entryList(QDir::Files | QDir::Hidden).size(), stored ? 1 : 0);
}

void TestDeviceSimulator::delayedUploadReceipt()
{
    DeviceFaults faults;
    faults.uploadReceiptDelayMs = 300;
    startSimulator(faults);
    connectClient();
    client->send("uploadfile\n6\nSize=5\nPath=late.mp3\nName=late.mp3\nPathType=0\nmd5=" + md5Hex("tardy") + '\n'
                 + T);
    QCOMPARE(client->takeFrame(), frame("uploadfile\nready"));
    QElapsedTimer sinceLastByte;
    client->data.write("tardy");
    // write() only fills the socket's buffer. Flushing before the clock starts keeps the time
    // spent in that buffer out of the measurement.
    client->data.flush();
    sinceLastByte.start();
    // A request sent meanwhile waits for the receipt.
    client->send("listfile\n99\n" + T);
    QCOMPARE(client->takeFrame(), frame("uploadfile\nstored\n" + md5Hex("tardy")));
    // A little below the delay, for the timers' millisecond rounding; without the delay it would be a few ms.
    const qint64 waited = sinceLastByte.elapsed();
    // With a delay of 300 ms the limit is 280 ms. There is no upper limit, since a busy machine
    // may take longer without anything being wrong.
    QVERIFY2(waited >= faults.uploadReceiptDelayMs - 20, qPrintable(QString::number(waited)));
    // The listing request was sent before the receipt was due, yet its answer comes second. A
    // pending receipt holds back later replies, which keeps the command connection in the order of
    // the requests.
    QCOMPARE(client->takeFrame(), frame("listfile\n99\n0"));
    QCOMPARE(readFile(root() + QStringLiteral("/eTablet/var/music/late.mp3")), QByteArray("tardy"));
}

void TestDeviceSimulator::uploadMismatchKeepsEarlierFile()
{
    // The earlier file must be there before the upload, under the same name. A simulator that
    // wrote straight into the target would have destroyed it by the time the digest turned out
    // wrong.
    writeFile(root() + QStringLiteral("/eTablet/var/music/kept.mp3"), "earlier version");
    startSimulator();
    connectClient();
    client->send("uploadfile\n6\nSize=5\nPath=kept.mp3\nName=kept.mp3\nPathType=0\nmd5=" + md5Hex("other") + '\n'
                 + T);
    QCOMPARE(client->takeFrame(), frame("uploadfile\nready"));
    // "xxxxx" has the announced 5 bytes, so the size is right and only the digest, that of
    // "other", fails to match.
    client->data.write("xxxxx");
    QCOMPARE(client->takeFrame(), frame("uploadfile\nfailed\nmd5 mismatch"));
    QCOMPARE(readFile(root() + QStringLiteral("/eTablet/var/music/kept.mp3")), QByteArray("earlier version"));

    // The connection is in step again: a following upload of the same name replaces the file.
    client->send("uploadfile\n6\nSize=5\nPath=kept.mp3\nName=kept.mp3\nPathType=0\nmd5=" + md5Hex("fresh") + '\n'
                 + T);
    QCOMPARE(client->takeFrame(), frame("uploadfile\nready"));
    client->data.write("fresh");
    QCOMPARE(client->takeFrame(), frame("uploadfile\nstored\n" + md5Hex("fresh")));
    QCOMPARE(readFile(root() + QStringLiteral("/eTablet/var/music/kept.mp3")), QByteArray("fresh"));
}

// Each row spoils one field and leaves the others valid, so the reason in the reply can be traced
// to that field.
void TestDeviceSimulator::uploadRefused_data()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QByteArray>("size");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("reason");

    QTest::newRow("unknown folder") << QByteArray("99") << QByteArray("3") << QByteArray("a.mp3")
                                    << QByteArray("unknown folder");
    QTest::newRow("name leading out") << QByteArray("6") << QByteArray("3") << QByteArray("../../a.mp3")
                                      << QByteArray("bad name");
    QTest::newRow("name with a slash") << QByteArray("6") << QByteArray("3") << QByteArray("sub/a.mp3")
                                       << QByteArray("bad name");
    QTest::newRow("name ..") << QByteArray("6") << QByteArray("3") << QByteArray("..") << QByteArray("bad name");
    // The length 7 is given explicitly, because a QByteArray made from the bare literal would stop
    // at the NUL and the name would be just "a".
    QTest::newRow("name with NUL") << QByteArray("6") << QByteArray("3") << QByteArray("a\0b.mp3", 7)
                                   << QByteArray("bad name");
    QTest::newRow("empty name") << QByteArray("6") << QByteArray("3") << QByteArray() << QByteArray("bad name");
    QTest::newRow("negative size") << QByteArray("6") << QByteArray("-3") << QByteArray("a.mp3")
                                   << QByteArray("bad size");
    // A parser that stops at the first non-digit would read "3k" as 3. The whole field has to be a
    // number.
    QTest::newRow("size not a number") << QByteArray("6") << QByteArray("3k") << QByteArray("a.mp3")
                                       << QByteArray("bad size");
}

void TestDeviceSimulator::uploadRefused()
{
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, size);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, reason);
    startSimulator();
    connectClient();
    client->send("uploadfile\n" + folder + "\nSize=" + size + "\nPath=" + name + "\nName=" + name
                 + "\nPathType=0\nmd5=" + md5Hex("abc") + '\n' + T);
    // The refusal takes the place of the "ready" frame, so the client knows before sending any
    // content that the upload will not happen.
    QCOMPARE(client->takeFrame(), frame("uploadfile\nrefused\n" + reason));
    // Nothing is read from the data connection: these bytes stay there, and
    // the next request is answered at once.
    client->data.write("abc");
    client->send("listfile\n99\n" + T);
    QCOMPARE(client->takeFrame(), frame("listfile\n99\n0"));
    QCOMPARE(QDir(root()).entryList(QDir::Files), QStringList{QStringLiteral("secret.txt")});
    // Hidden files are listed too, so a leftover temporary file with a leading dot would also fail
    // the test.
    QCOMPARE(QDir(root() + QStringLiteral("/eTablet/var/music")).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// Requests are counted from 1 for stallOnlyRequest: 99 is answered, 98 is swallowed and 97 is
// answered again. The three folder numbers differ so that a late answer to the second request
// could not pass for the third.
void TestDeviceSimulator::stallOnlyTheKthRequest()
{
    DeviceFaults faults;
    faults.stall = true;
    faults.stallOnlyRequest = 2;
    startSimulator(faults);
    connectClient();
    client->send("listfile\n99\n" + T);
    QCOMPARE(client->takeFrame(), frame("listfile\n99\n0"));
    client->send("listfile\n98\n" + T);
    client->send("listfile\n97\n" + T);
    // The next frame answers the third request: the second got no answer.
    QCOMPARE(client->takeFrame(), frame("listfile\n97\n0"));
    // The stalled request is still recorded: it was read and left unanswered, not overlooked.
    QCOMPARE(simulator->receivedRequests().size(), 3);
}

// The fault changes only the length in the reply. The digest and the data stay those of the real
// content, so each row expects the full data whatever number was announced.
void TestDeviceSimulator::announcedLengthFaults_data()
{
    QTest::addColumn<DeviceFaults>("faults");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("replyBody");
    QTest::addColumn<QByteArray>("data");

    DeviceFaults longer;
    // The delta is added to the real length: "abc" has 3 bytes, so +5 announces 8 and the -2 in
    // the next row announces 1.
    longer.lengthDeltaOn = DeviceFaults::Transfer::File;
    longer.lengthDelta = 5;
    QTest::newRow("file announced longer") << longer << "downloadfile\n0\nPath=/b.txt\n" + T
                                           << "downloadfile\n0\n8\n" + md5Hex("abc") << QByteArray("abc");
    // Copies the settings above, so the delta still applies to files and only its value changes.
    DeviceFaults shorter = longer;
    shorter.lengthDelta = -2;
    QTest::newRow("file announced shorter") << shorter << "downloadfile\n0\nPath=/b.txt\n" + T
                                            << "downloadfile\n0\n1\n" + md5Hex("abc") << QByteArray("abc");
    // Paced chunks follow the real length, not the announced one.
    DeviceFaults slowShorter;
    slowShorter.lengthDeltaOn = DeviceFaults::Transfer::File;
    slowShorter.lengthDelta = -3;
    slowShorter.slowData = true;
    slowShorter.slowChunkBytes = 1000;
    slowShorter.slowPauseMs = 1;
    QTest::newRow("file announced 3 short, sent slowly")
        << slowShorter << "downloadfile\n12\nPath=/library.db\n" + T
        << "downloadfile\n12\n44997\n" + md5Hex(patternBytes(45000)) << patternBytes(45000);
    // 3 - 3 announces 0, yet the three bytes must still come. A sender that took its chunks from
    // the announced length would send nothing here.
    QTest::newRow("file of 3 bytes announced as 0, sent slowly")
        << slowShorter << "downloadfile\n0\nPath=/b.txt\n" + T << "downloadfile\n0\n0\n" + md5Hex("abc")
        << QByteArray("abc");
    DeviceFaults listingLonger;
    listingLonger.lengthDeltaOn = DeviceFaults::Transfer::Listing;
    listingLonger.lengthDelta = 1;
    QTest::newRow("listing announced longer")
        << listingLonger << "listfile\n0\n" + T << "listfile\n0\n" + QByteArray::number(ebookListing.size() + 1)
        << ebookListing;
    QTest::newRow("delta on listings leaves files alone")
        << listingLonger << "downloadfile\n0\nPath=/b.txt\n" + T << "downloadfile\n0\n3\n" + md5Hex("abc")
        << QByteArray("abc");
    // The negative length is the real one with its sign turned, so 3 becomes -3.
    DeviceFaults negative;
    negative.badLengthOn = DeviceFaults::Transfer::File;
    negative.badLength = DeviceFaults::BadLength::Negative;
    QTest::newRow("negative file length") << negative << "downloadfile\n0\nPath=/b.txt\n" + T
                                          << "downloadfile\n0\n-3\n" + md5Hex("abc") << QByteArray("abc");
    DeviceFaults text;
    text.badLengthOn = DeviceFaults::Transfer::Listing;
    text.badLength = DeviceFaults::BadLength::NonNumeric;
    QTest::newRow("listing length not a number")
        << text << "xmlfile\n2\n" + T << QByteArray("xmlfile\n2\nNaN\nXML") << photosXml;
}

void TestDeviceSimulator::announcedLengthFaults()
{
    checkReplyRow();
}

// The expected data is exactly the first closeAfterBytes bytes of the content, neither more nor
// fewer.
void TestDeviceSimulator::closeDuringTransfer_data()
{
    QTest::addColumn<DeviceFaults>("faults");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("expectedData");

    DeviceFaults file;
    file.closeDuring = DeviceFaults::Transfer::File;
    file.closeAfterBytes = 1000;
    QTest::newRow("file") << file << "downloadfile\n12\nPath=/library.db\n" + T << patternBytes(1000);
    DeviceFaults listing;
    listing.closeDuring = DeviceFaults::Transfer::Listing;
    listing.closeAfterBytes = 10;
    QTest::newRow("listing") << listing << "listfile\n0\n" + T << ebookListing.left(10);
    // 1000 is not a multiple of 300: three chunks make 900 bytes, so only 100 bytes of the fourth
    // may go out before the close.
    DeviceFaults slowFile = file;
    slowFile.slowData = true;
    slowFile.slowChunkBytes = 300;
    slowFile.slowPauseMs = 1;
    QTest::newRow("file sent slowly") << slowFile << "downloadfile\n12\nPath=/library.db\n" + T << patternBytes(1000);
    // 0 is a real limit here and does not mean that the fault is off: the reply still arrives, but
    // the connections close without a single data byte.
    DeviceFaults atOnce = file;
    atOnce.closeAfterBytes = 0;
    QTest::newRow("file, no byte") << atOnce << "downloadfile\n12\nPath=/library.db\n" + T << QByteArray();
}

void TestDeviceSimulator::closeDuringTransfer()
{
    QFETCH(DeviceFaults, faults);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, expectedData);
    startSimulator(faults);
    connectClient();
    client->send(request);
    QVERIFY(!client->takeFrame().isEmpty());
    // The data can be judged only when both sockets are closed. Until then the missing bytes might
    // still be on their way.
    QVERIFY(client->waitUntil([this] {
        return client->data.state() == QAbstractSocket::UnconnectedState
               && client->command.state() == QAbstractSocket::UnconnectedState;
    }));
    QCOMPARE(client->dataBytes, expectedData);
}

void TestDeviceSimulator::closeDuringUpload()
{
    DeviceFaults faults;
    faults.closeDuring = DeviceFaults::Transfer::Upload;
    // The close comes after 4 of the 10 announced bytes, while the upload is still incomplete.
    faults.closeAfterBytes = 4;
    startSimulator(faults);
    QSignalSpy failed(simulator.get(), &DeviceSimulator::uploadFailed);
    connectClient();
    client->send("uploadfile\n6\nSize=10\nPath=c.mp3\nName=c.mp3\nPathType=0\nmd5=" + md5Hex("0123456789") + '\n'
                 + T);
    QCOMPARE(client->takeFrame(), frame("uploadfile\nready"));
    client->data.write("0123456789");
    QVERIFY(client->waitUntil([this] { return client->command.state() == QAbstractSocket::UnconnectedState; }));
    // The "ready" frame has been taken out already, so an empty buffer means that the connection
    // ended without any receipt.
    QCOMPARE(client->commandBytes, QByteArray());
    QCOMPARE(failed.count(), 1);
    // The first argument of uploadFailed is the file's name. An upload cut off by the close is
    // reported as failed, just like one with a wrong digest.
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("c.mp3"));
    QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/eTablet/var/music/c.mp3")));
    // Neither the target nor a partial file, hidden or not, may remain from the 4 bytes that were
    // received.
    QCOMPARE(QDir(root() + QStringLiteral("/eTablet/var/music")).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestDeviceSimulator::dataBeforeReply()
{
    DeviceFaults faults;
    faults.dataBeforeReply = true;
    startSimulator(faults);
    connectClient();
    client->send("downloadfile\n12\nPath=/library.db\n" + T);
    const QByteArray reply = client->takeFrame();
    QCOMPARE(reply, frame("downloadfile\n12\n45000\n" + md5Hex(patternBytes(45000))));
    // On the loopback link every data byte is in the receive queue by the time the reply is there.
    while (client->data.waitForReadyRead(0)) {
    }
    // The loop above does not wait for bytes still to come. If the reply had been sent first, part
    // of the 45000 bytes could be missing here, and the comparison would fail.
    QCOMPARE(client->dataBytes, patternBytes(45000));
}

// An empty requestedPath marks a name that no download request can carry, and hostileNames() then
// skips the download. Some paths have a leading slash and some do not, so both forms are tried
// with odd names.
void TestDeviceSimulator::hostileNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("xmlAttribute"); // the name in the XML listing, between its quotes
    QTest::addColumn<QString>("xmlName");         // what an XML reader makes of it
    QTest::addColumn<QByteArray>("requestedPath");

    // The parameter types turn the literals into QByteArray before they are streamed. Streamed
    // directly, a literal would be stored as a QString and would not match its column.
    auto row = [](const char *tag, const QByteArray &name, const QByteArray &xmlAttribute, const QString &xmlName,
                  const QByteArray &requestedPath) {
        QTest::newRow(tag) << name << xmlAttribute << xmlName << requestedPath;
    };
    row("parent component", "../../outside.txt", "../../outside.txt", QStringLiteral("../../outside.txt"),
        "../../outside.txt");
    row("absolute path", "/etc/evil.conf", "/etc/evil.conf", QStringLiteral("/etc/evil.conf"), "/etc/evil.conf");
    // The first slash is the optional one that stands for the folder's root, and the rest,
    // /etc/evil.conf, is the name itself. Removing more than one slash would lose the name.
    row("absolute path under the root folder", "/etc/evil.conf", "/etc/evil.conf", QStringLiteral("/etc/evil.conf"),
        "//etc/evil.conf");
    // Common file systems stop at 255 bytes for a name, so this one is a byte longer than a real
    // file there could have.
    row("256 bytes", QByteArray(256, 'n'), QByteArray(256, 'n'), QString(256, QLatin1Char('n')), QByteArray(256, 'n'));
    // A request for it would end at the terminator inside the name.
    row("frame terminator", "a\\n::\\nb.txt", "a\\n::\\nb.txt", QStringLiteral("a\\n::\\nb.txt"), QByteArray());
    // The name itself already contains the text &amp; so its ampersand is escaped once more. A
    // reader must get &amp; back, not a bare ampersand.
    row("markup", "<a href=\"x\">&amp;.txt", "&lt;a href=&quot;x&quot;&gt;&amp;amp;.txt",
        QStringLiteral("<a href=\"x\">&amp;.txt"), "<a href=\"x\">&amp;.txt");
    // TAB, LF and CR as references: as literal characters a reader would turn them into blanks.
    row("carriage return and tab", "cr\rtab\t.txt", "cr&#xD;tab&#x9;.txt", QStringLiteral("cr\rtab\t.txt"),
        "/cr\rtab\t.txt");
    // A request for it would end its path line at the line feed.
    row("line feed", "two\nlines.txt", "two&#xA;lines.txt", QStringLiteral("two\nlines.txt"), QByteArray());
    // The literal is broken before 31m because a hexadecimal escape takes in as many hex digits as
    // follow: \x9b31 would be read as one number. The literals with bidi characters are broken for
    // the same reason.
    row("C1 controls", "c1\xc2\x85\xc2\x9b" "31m\xc2\x80.txt", "c1&#x85;&#x9B;31m&#x80;.txt",
        QStringLiteral("c1\u0085\u009b31m\u0080.txt"), "c1\xc2\x85\xc2\x9b" "31m\xc2\x80.txt");
    row("DEL", "del\x7f.txt", "del&#x7F;.txt", QStringLiteral("del\u007f.txt"), "del\x7f.txt");
    row("bidi overrides", "\xe2\x80\xae" "exe.txt\xe2\x80\xac", "\xe2\x80\xae" "exe.txt\xe2\x80\xac",
        QStringLiteral("\u202e" "exe.txt\u202c"), "\xe2\x80\xae" "exe.txt\xe2\x80\xac");
    const QByteArray isolates = "\xe2\x81\xa6" "a\xe2\x81\xa9\xe2\x80\xaa" "b\xe2\x80\xab\xe2\x81\xa7\xe2\x81\xa8";
    row("bidi isolates and embeddings", isolates, isolates, QStringLiteral("\u2066a\u2069\u202ab\u202b\u2067\u2068"),
        isolates);
    // XML 1.0 cannot carry these at all: the XML listing has U+FFFD in their place, and that name is served too.
    row("C0 controls", "bell\a\x1b[31m.txt", "bell\xef\xbf\xbd\xef\xbf\xbd[31m.txt",
        QStringLiteral("bell\ufffd\ufffd[31m.txt"), "/bell\a\x1b[31m.txt");
    // The same name as in the row above, now requested in the form a client would have read from
    // the XML listing. Both spellings must lead to the file.
    row("C0 controls, as the XML listing gave them", "bell\a\x1b[31m.txt", "bell\xef\xbf\xbd\xef\xbf\xbd[31m.txt",
        QStringLiteral("bell\ufffd\ufffd[31m.txt"), "/bell\xef\xbf\xbd\xef\xbf\xbd[31m.txt");
    // The length 12 keeps the NUL and what follows it; without it the name would end after "nul".
    row("NUL", QByteArray("nul\0name.txt", 12), "nul\xef\xbf\xbdname.txt", QStringLiteral("nul\ufffdname.txt"),
        QByteArray("nul\0name.txt", 12));
    // The single byte E9 is not valid UTF-8 here, so the XML listing shows U+FFFD, while the line
    // listing and the request keep the raw byte.
    row("not UTF-8", "latin\xe9.txt", "latin\xef\xbf\xbd.txt", QStringLiteral("latin\ufffd.txt"), "latin\xe9.txt");
}

void TestDeviceSimulator::hostileNames()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, xmlAttribute);
    QFETCH(QString, xmlName);
    QFETCH(QByteArray, requestedPath);
    DeviceFaults faults;
    faults.hostileNames = {name};
    faults.hostileContent = "payload";
    startSimulator(faults);
    connectClient();

    // The line listing carries the name's bytes as they are.
    const QByteArray record = "7\n0\n" + name + "\n0\n0\\n";
    client->send("listfile\n0\n" + T);
    // The announced length counts the extra record. For ../../outside.txt with its 17 bytes the
    // record has 4 + 17 + 6 = 27 bytes, so the listing is announced 27 bytes longer than usual.
    QCOMPARE(client->takeFrame(), frame("listfile\n0\n" + QByteArray::number(ebookListing.size() + record.size())));
    QCOMPARE(client->takeData(ebookListing.size() + record.size()), ebookListing + record);

    // Folder 4 is the empty one, so the odd name is the only entry and the whole XML document can
    // be written out here.
    client->send("xmlfile\n4\n" + T);
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<filelist>\n<folder id=\"4\" name=\"\">\n"
                           "<file size=\"7\" name=\"" + xmlAttribute + "\"/>\n</folder>\n</filelist>\n";
    QCOMPARE(client->takeFrame(), frame("xmlfile\n4\n" + QByteArray::number(xml.size()) + "\nXML"));
    QCOMPARE(client->takeData(xml.size()), xml);
    // Well-formed, and read back as intended.
    QXmlStreamReader reader(xml);
    QStringList names;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("file"))
            names.append(reader.attributes().value(QLatin1String("name")).toString());
    }
    // atEnd() is also true after a parse error, so the loop ends in that case as well. Without
    // this check a malformed document would show up only as a puzzling list of names.
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QCOMPARE(names, QStringList{xmlName});

    if (requestedPath.isEmpty())
        return;
    client->send("downloadfile\n0\nPath=" + requestedPath + '\n' + T);
    QCOMPARE(client->takeFrame(), frame("downloadfile\n0\n7\n" + md5Hex("payload")));
    QCOMPARE(client->takeData(7), QByteArray("payload"));
}

void TestDeviceSimulator::hostileNameOnlyInChosenFolder()
{
    DeviceFaults faults;
    faults.hostileNames = {"../x"};
    // Limits the extra name to folder 2. Folder 0 must then list nothing new and must also refuse
    // to serve the name, with the length 0 and empty digest of a missing file.
    faults.listingFaultFolder = 2;
    startSimulator(faults);
    connectClient();
    client->send("listfile\n0\n" + T);
    QCOMPARE(client->takeFrame(), frame("listfile\n0\n" + QByteArray::number(ebookListing.size())));
    QCOMPARE(client->takeData(ebookListing.size()), ebookListing);
    client->send("downloadfile\n0\nPath=../x\n" + T);
    QCOMPARE(client->takeFrame(), frame("downloadfile\n0\n0\n"));
    client->send("listfile\n2\n" + T);
    // The record's second field is the number of the listed folder, 2 here, where the records in
    // hostileNames() have 0 for folder 0.
    const QByteArray listing = photosLineListing + QByteArray::number(faults.hostileContent.size())
                               + "\n2\n../x\n0\n0\\n";
    QCOMPARE(client->takeFrame(), frame("listfile\n2\n" + QByteArray::number(listing.size())));
    QCOMPARE(client->takeData(listing.size()), listing);
}

void TestDeviceSimulator::malformedListingIsServed()
{
    DeviceFaults faults;
    faults.malformedListing = DeviceFaults::MalformedListing::NonNumericFolderField;
    faults.listingFaultFolder = 0;
    startSimulator(faults);
    connectClient();
    // The extra record has "folder0" in the field where a folder number belongs. The announced
    // length includes the record, so the transfer itself is in order and only the content is
    // malformed.
    const QByteArray listing = ebookListing + "1\nfolder0\nfolder-field-is-not-a-number.txt\n0\n0\\n";
    client->send("listfile\n0\n" + T);
    QCOMPARE(client->takeFrame(), frame("listfile\n0\n" + QByteArray::number(listing.size())));
    QCOMPARE(client->takeData(listing.size()), listing);
    // Other folders are listed as usual.
    client->send("listfile\n2\n" + T);
    QCOMPARE(client->takeFrame(), frame("listfile\n2\n" + QByteArray::number(photosLineListing.size())));
    QCOMPARE(client->takeData(photosLineListing.size()), photosLineListing);
}

// Creates a QCoreApplication, which the sockets and timers need for their events, but no GUI, so
// the tests also run without a display. The moc output is included afterwards because the Q_OBJECT
// class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestDeviceSimulator)
#include "tst_devicesimulator.moc"
