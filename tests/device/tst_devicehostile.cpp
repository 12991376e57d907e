// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's hostile behaviour on the command connection and in listings:
// frames in paced pieces, the byte after the terminator, stray bytes instead
// of answers, frames nobody asked for (on their own or in an answer's write),
// answers sent twice, a frame that never ends, listings of any size and sizes
// that are no lengths.

#include "devicegeneratedfile.h"
#include "devicelistingfaults.h"
#include "simulatorfixture.h"

#include <QSet>
#include <QXmlStreamReader>

namespace {

// Frames in bytes whose terminator has been followed by afterBytes more bytes.
int completeFrames(const QByteArray &bytes, qsizetype afterBytes)
{
    // A frame counts only once afterBytes bytes follow its terminator, and the search resumes
    // behind those bytes. With afterBytes 1, a frame whose terminator has arrived without its
    // extra byte gives 0, and the same bytes plus a line feed give 1. With afterBytes 0 the
    // terminator alone completes it.
    const QByteArray &T = SimulatorFixture::T;
    int count = 0;
    for (qsizetype at = bytes.indexOf(T); at >= 0 && bytes.size() >= at + T.size() + afterBytes;
         at = bytes.indexOf(T, at + T.size() + afterBytes))
        ++count;
    return count;
}

} // namespace

// Qt Test fills a table through the slot ending in _data, then runs the slot of the same name once
// per row, with init() and cleanup() around each run. Client and simulator come from the fixture,
// so a test picks its faults, starts the simulator with them, connects and compares raw bytes.
class TestDeviceHostile : public SimulatorFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pacedFramesMatchPlainOnes_data();
    void pacedFramesMatchPlainOnes();
    void dataFlowsWhileAFrameIsPaced();
    void byteAfterTerminator_data();
    void byteAfterTerminator();
    void trickle_data();
    void trickle();
    void unaskedFrames_data();
    void unaskedFrames();
    void framesInTheAnswersWrite_data();
    void framesInTheAnswersWrite();
    void repliedTwice_data();
    void repliedTwice();
    void requestsAreCountedPerConnection();
    void endlessFrame_data();
    void endlessFrame();
    void hugeListing_data();
    void hugeListing();
    void sizeText_data();
    void sizeText();

private:
    // The reads come back through a parameter because the QVERIFY and QCOMPARE macros leave a
    // failing function with a plain return, which needs a void function. The caller has to ask
    // QTest::currentTestFailed() afterwards, as such a return ends this helper alone.
    void readCommandConnectionOfAScript(const DeviceFaults &faults, QList<QByteArray> &reads);
};

void TestDeviceHostile::init()
{
    setUpTree();
}

void TestDeviceHostile::cleanup()
{
    tearDown();
}

// Greeting, listings, a download, an unknown request and an upload against a
// simulator with faults; every read of the command connection, in order.
void TestDeviceHostile::readCommandConnectionOfAScript(const DeviceFaults &faults, QList<QByteArray> &reads)
{
    startSimulator(faults);
    client = std::make_unique<RawDeviceClient>();
    // The signal is connected before connectTo(), so that the greeting's reads are recorded too.
    connect(client.get(), &RawDeviceClient::commandRead, this, [&reads](const QByteArray &bytes) { reads += bytes; });
    QVERIFY(client->connectTo(simulator->commandPort(), simulator->dataPort()));
    // The greeting consists of two frames. The counter is a running total for the connection: 2
    // after the greeting, 7 after the answers to the five requests, 8 once the upload is
    // confirmed.
    int frames = 2;
    // The lambda holds frames by reference, so raising the counter before a call raises the number
    // it waits for. The byte after the terminator counts as part of a frame; otherwise the next
    // request could go out while that byte is still under way.
    auto framesArrived = [&] {
        return client->waitUntil(
            [&] { return completeFrames(client->commandBytes, faults.afterTerminator.size()) >= frames; });
    };
    QVERIFY(framesArrived());
    // One request is sent at a time, and the next waits for the frame that answers it. The upload
    // stands last because its first frame is only the go-ahead: the four bytes announced as Size=4
    // have not been sent at that point.
    for (const QByteArray &request : {"listfile\n0\n" + T, "xmlfile\n2\n" + T,
                                      "downloadfile\n12\nPath=/library.db\n" + T, "format\nc:\n" + T,
                                      "uploadfile\n6\nSize=4\nPath=s.mp3\nName=s.mp3\nPathType=0\nmd5="
                                          + md5Hex("song") + '\n' + T}) {
        client->send(request);
        ++frames;
        QVERIFY2(framesArrived(), request.constData());
    }
    // The file's bytes go over the data connection after the go-ahead has come. Their arrival
    // brings the second frame of the upload, the eighth of the connection.
    client->data.write("song");
    ++frames;
    QVERIFY(framesArrived());
    // Three of the exchanges carry data to the client: the listing of folder 0, the XML listing of
    // folder 2 and the 45000 bytes of library.db. The unknown request and the upload add nothing
    // to dataBytes.
    QCOMPARE(client->dataBytes.size(), ebookListing.size() + photosXml.size() + 45000);
}

void TestDeviceHostile::pacedFramesMatchPlainOnes_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<QByteArray>("afterByte");
    QTest::newRow("seed 1") << 1u << 3 << QByteArray("\n");
    QTest::newRow("seed 2") << 2u << 3 << QByteArray("\n");
    // The size-and-character constructor is needed for a NUL: QByteArray built from the literal
    // "\0" would stop at the first zero byte and be empty.
    QTest::newRow("seed 7, NUL after the terminator") << 7u << 3 << QByteArray(1, '\0');
    QTest::newRow("seed 9, a letter after the terminator") << 9u << 3 << QByteArray("x");
    // Without a pause nothing but the simulator's own pacing keeps the pieces apart, yet the
    // checks on read ends and on the number of reads apply to this row unchanged.
    QTest::newRow("seed 42, no pause between pieces") << 42u << 0 << QByteArray("\n");
    QTest::newRow("seed 1000, pauses up to 6 ms") << 1000u << 6 << QByteArray("\n");
}

void TestDeviceHostile::pacedFramesMatchPlainOnes()
{
    QFETCH(quint32, seed);
    QFETCH(int, pauseMs);
    QFETCH(QByteArray, afterByte);

    // Setup: the same exchanges once with plain frames, once split.
    DeviceFaults plain;
    plain.afterTerminator = afterByte;
    QList<QByteArray> plainReads;
    readCommandConnectionOfAScript(plain, plainReads);
    // A failed check inside the helper has returned only from the helper. Without this test the
    // second run would start and be compared with an incomplete recording.
    if (QTest::currentTestFailed())
        return;
    // Both ends of the first connection go away, the client first, so that the second script
    // starts with a new pair and a new greeting.
    client.reset();
    simulator.reset();
    // The copy keeps the byte after the terminator, which leaves the splitting, its seed and its
    // pause as the only differences between the two runs. That is why the joined streams can be
    // compared directly.
    DeviceFaults split = plain;
    split.splitFrames = true;
    split.randomSeed = seed;
    split.splitPauseMs = pauseMs;
    QList<QByteArray> splitReads;
    readCommandConnectionOfAScript(split, splitReads);
    if (QTest::currentTestFailed())
        return;

    // Verify: byte for byte the same stream.
    const QByteArray stream = splitReads.join();
    QCOMPARE(stream, plainReads.join());

    // Each terminator ends a read: the byte after it comes in a later one.
    QSet<qsizetype> readEnds;
    // Adding up the read sizes gives the stream offsets at which a read ended: reads of 3, 4 and 2
    // bytes put 3, 7 and 9 into the set. A terminator found at offset at must end on one of these,
    // at + T.size().
    qsizetype end = 0;
    for (const QByteArray &read : splitReads)
        readEnds.insert(end += read.size());
    int frames = 0;
    for (qsizetype at = stream.indexOf(T); at >= 0; at = stream.indexOf(T, at + 1)) {
        ++frames;
        QVERIFY2(readEnds.contains(at + T.size()), qPrintable(QStringLiteral("frame %1").arg(frames)));
    }
    // Two greeting frames, five direct answers and the upload's confirmation make 8. The exact
    // count also ensures that the loop above has checked something, since a stream without
    // terminators would pass it.
    QCOMPARE(frames, 8);
    // Frames are torn into pieces that arrive one by one.
    QVERIFY2(splitReads.size() > 3 * frames, qPrintable(QString::number(splitReads.size())));
}

void TestDeviceHostile::dataFlowsWhileAFrameIsPaced()
{
    DeviceFaults faults;
    faults.splitFrames = true;
    faults.splitPauseMs = 20;
    startSimulator(faults);
    connectClient();
    client->send("downloadfile\n12\nPath=/library.db\n" + T);
    // The timeout is generous because 20 ms pass between the pieces of the reply and of the
    // greeting. No wait stands between this call and the comparison of dataBytes, so data that
    // came after the reply would fail the test.
    const QByteArray reply = client->takeFrame(10000);
    QCOMPARE(reply, frame("downloadfile\n12\n45000\n" + md5Hex(patternBytes(45000))));
    // Every data byte was there before the reply had finished arriving.
    QCOMPARE(client->dataBytes, patternBytes(45000));
}

void TestDeviceHostile::byteAfterTerminator_data()
{
    QTest::addColumn<QByteArray>("afterByte");
    QTest::addColumn<bool>("split");
    QTest::newRow("line feed") << QByteArray("\n") << false;
    QTest::newRow("NUL") << QByteArray(1, '\0') << false;
    // With no byte after the terminator the next frame starts right behind it, so the three
    // expected frames touch each other.
    QTest::newRow("none") << QByteArray() << false;
    QTest::newRow("NUL, split") << QByteArray(1, '\0') << true;
    QTest::newRow("none, split") << QByteArray() << true;
    QTest::newRow("a letter") << QByteArray("x") << false;
    QTest::newRow("a letter, split") << QByteArray("x") << true;
    QTest::newRow("a backslash") << QByteArray("\\") << false;
}

void TestDeviceHostile::byteAfterTerminator()
{
    QFETCH(QByteArray, afterByte);
    QFETCH(bool, split);
    DeviceFaults faults;
    faults.afterTerminator = afterByte;
    faults.splitFrames = split;
    startSimulator(faults);
    // The client is connected by hand instead of through connectClient(), which leaves no greeting
    // behind to look at. Here the two greeting frames are part of the compared bytes, as the byte
    // after the terminator applies to them as well.
    client = std::make_unique<RawDeviceClient>();
    QVERIFY(client->connectTo(simulator->commandPort(), simulator->dataPort()));
    client->send("listfile\n99\n" + T);

    const QByteArray expected = "EA800\nVellumsync device simulator" + T + afterByte + "EA800\nready" + T + afterByte
                                + "listfile\n99\n0" + T + afterByte;
    // completeFrames() gets the length of the chosen byte, 0 or 1, so the wait ends only when the
    // last frame's extra byte is there too. The comparison then covers the whole stream from its
    // first byte.
    QVERIFY(client->waitUntil([&] { return completeFrames(client->commandBytes, afterByte.size()) == 3; }));
    QCOMPARE(client->commandBytes, expected);
}

void TestDeviceHostile::trickle_data()
{
    QTest::addColumn<int>("stalledRequest");
    // The value goes into stallOnlyRequest, where 0 singles out no request: the first one already
    // stays unanswered. With 2 the first request gets its normal answer.
    QTest::newRow("every request") << 0;
    QTest::newRow("only the second request") << 2;
}

void TestDeviceHostile::trickle()
{
    QFETCH(int, stalledRequest);
    DeviceFaults faults;
    faults.stall = true;
    faults.stallOnlyRequest = stalledRequest;
    faults.trickleMs = 5;
    startSimulator(faults);
    connectClient();
    if (stalledRequest == 2) {
        // Nothing stray before the first unanswered request.
        client->send("listfile\n99\n" + T);
        QCOMPARE(client->takeFrame(), frame("listfile\n99\n0"));
    }

    client->send("listfile\n0\n" + T);
    // Stray bytes keep coming, so the exact number at this moment is unknown. The wait asks for
    // five, and the expected value is made as long as what has arrived, which checks that each
    // byte is a blank.
    QVERIFY(client->waitUntil([this] { return client->commandBytes.size() >= 5; }));
    QCOMPARE(client->commandBytes, QByteArray(client->commandBytes.size(), ' '));
    QCOMPARE(client->dataBytes, QByteArray());
    // An unanswered request is still recorded by the simulator: one in the first row, and two in
    // the second, where an answered one went before.
    QCOMPARE(simulator->receivedRequests().size(), stalledRequest == 2 ? 2 : 1);
}

void TestDeviceHostile::unaskedFrames_data()
{
    using Unasked = DeviceFaults::UnaskedFrame;
    QTest::addColumn<DeviceFaults>("faults");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QByteArray>("expected"); // the command connection after the greeting

    const QByteArray reply = frame("listfile\n99\n0");
    DeviceFaults first;
    first.unaskedFrames = {Unasked{1, "status\nbattery\n80"}};
    QTest::newRow("before the first request") << first << 1 << frame("status\nbattery\n80") + reply;
    DeviceFaults third;
    // The number is that of the request the frame precedes. Only three requests are sent in this
    // row, so the entry for the fourth must not show up, and the two entries for the third keep
    // their order although another stands between them.
    third.unaskedFrames = {Unasked{3, "a"}, Unasked{4, "not reached"}, Unasked{3, "downloadfile\n0\n5"}};
    QTest::newRow("two before the third request, in order")
        << third << 3 << reply + reply + frame("a") + frame("downloadfile\n0\n5") + reply;
    DeviceFaults afterByte;
    // frame() ends in a line feed, so the expected bytes of this row are put together by hand with
    // an x behind each terminator.
    afterByte.afterTerminator = "x";
    afterByte.unaskedFrames = {Unasked{2, "z"}};
    QTest::newRow("with another byte after the terminator")
        << afterByte << 2 << "listfile\n99\n0" + T + "x" + "z" + T + "x" + "listfile\n99\n0" + T + "x";
    DeviceFaults stalled;
    stalled.stall = true;
    // The unasked frame belongs to the request and not to its answer: request 2 gets no reply, but
    // its frame still arrives between the replies to 1 and 3.
    stalled.stallOnlyRequest = 2;
    stalled.unaskedFrames = {Unasked{2, "late"}};
    QTest::newRow("before a request that gets no answer") << stalled << 3 << reply + frame("late") + reply;
    DeviceFaults split;
    split.splitFrames = true;
    split.unaskedFrames = {Unasked{1, "terminator text \\n::\\n inside"}};
    QTest::newRow("in pieces") << split << 1 << frame("terminator text \\n::\\n inside") + reply;
}

void TestDeviceHostile::unaskedFrames()
{
    QFETCH(DeviceFaults, faults);
    QFETCH(int, requests);
    QFETCH(QByteArray, expected);
    startSimulator(faults);
    client = std::make_unique<RawDeviceClient>();
    QVERIFY(client->connectTo(simulator->commandPort(), simulator->dataPort()));
    // The greeting must be complete, including its last extra byte, before the buffer is cleared.
    // A byte that came after clearing would stand in front of the expected ones; in the row with x
    // it would be that x.
    QVERIFY(client->waitUntil(
        [&] { return completeFrames(client->commandBytes, faults.afterTerminator.size()) == 2; }));
    client->commandBytes.clear();

    // The requests go out without waiting for answers, so the expected order also depends on the
    // simulator finishing one request before it turns to the next.
    for (int request = 0; request < requests; ++request)
        client->send("listfile\n99\n" + T);
    QVERIFY(client->waitUntil([&] { return client->commandBytes.size() >= expected.size(); }));
    QCOMPARE(client->commandBytes, expected);
    QCOMPARE(simulator->receivedRequests().size(), requests);
}

void TestDeviceHostile::framesInTheAnswersWrite_data()
{
    using Unasked = DeviceFaults::UnaskedFrame;
    QTest::addColumn<DeviceFaults>("faults");
    QTest::addColumn<QList<QByteArray>>("requests");
    QTest::addColumn<QByteArray>("expected"); // the command connection after the greeting

    const QByteArray list = "listfile\n99\n" + T;
    const QByteArray listed = frame("listfile\n99\n0");
    const QByteArray status = frame("status\nbattery\n80");
    DeviceFaults first;
    // The third value, true, asks for the frame to go out in the same write as the answer. Entries
    // without it are sent on their own.
    first.unaskedFrames = {Unasked{1, "status\nbattery\n80", true}};
    QTest::newRow("before a listing's reply") << first << QList<QByteArray>{list} << status + listed;
    DeviceFaults several;
    // The list order is a, alone, b, but the frame sent on its own goes out first. Those joined to
    // the answer follow in their own order, directly before the reply.
    several.unaskedFrames = {Unasked{1, "a", true}, Unasked{1, "alone"}, Unasked{1, "b", true}};
    QTest::newRow("two in order, after one on its own")
        << several << QList<QByteArray>{list} << frame("alone") + frame("a") + frame("b") + listed;
    DeviceFaults third;
    third.unaskedFrames = {Unasked{3, "third", true}};
    QTest::newRow("before the third answer only") << third << QList<QByteArray>{list, list, list, list}
                                                  << listed + listed + frame("third") + listed + listed;
    const QByteArray downloaded = frame("downloadfile\n0\n3\n" + md5Hex("abc"));
    QTest::newRow("before a download's reply") << first << QList<QByteArray>{"downloadfile\n0\nPath=/b.txt\n" + T}
                                               << status + downloaded;
    DeviceFaults afterData = first;
    afterData.dataBeforeReply = true;
    QTest::newRow("before a reply sent after its data")
        << afterData << QList<QByteArray>{"downloadfile\n0\nPath=/b.txt\n" + T} << status + downloaded;
    // Size=0 means there are no bytes to send, so the confirmation follows the go-ahead without
    // any help from the test. The unasked frame stands before the go-ahead, the first frame of the
    // answer, and is not repeated before the confirmation.
    const QByteArray emptyUpload = "uploadfile\n6\nSize=0\nPath=e.mp3\nName=e.mp3\nPathType=0\nmd5=" + md5Hex("")
                                   + '\n' + T;
    QTest::newRow("before an upload's go-ahead")
        << first << QList<QByteArray>{emptyUpload}
        << status + frame("uploadfile\nready") + frame("uploadfile\nstored\n" + md5Hex(""));
    // Only the answer is doubled: the frame joined to it appears once, before the first copy.
    DeviceFaults twice = first;
    twice.repliedTwice = {1};
    QTest::newRow("before the first of an answer sent twice")
        << twice << QList<QByteArray>{list} << status + listed + listed;
    DeviceFaults stalled;
    stalled.stall = true;
    stalled.stallOnlyRequest = 2;
    stalled.unaskedFrames = {Unasked{2, "late", true}};
    QTest::newRow("alone before a request that gets no answer")
        << stalled << QList<QByteArray>{list, list, list} << listed + frame("late") + listed;
    DeviceFaults split = first;
    split.splitFrames = true;
    QTest::newRow("in pieces, queued right before the answer") << split << QList<QByteArray>{list}
                                                               << status + listed;
}

void TestDeviceHostile::framesInTheAnswersWrite()
{
    QFETCH(DeviceFaults, faults);
    QFETCH(QList<QByteArray>, requests);
    QFETCH(QByteArray, expected);
    startSimulator(faults);
    connectClient();
    for (const QByteArray &request : std::as_const(requests))
        client->send(request);
    QVERIFY(client->waitUntil([&] { return client->commandBytes.size() >= expected.size(); }));
    QCOMPARE(client->commandBytes, expected);
    client->commandBytes.clear();
    // This request's number lies beyond the ones the rows' faults name, so it gets a plain answer.
    // Any surplus frame from the earlier requests would be taken in its place or be left in
    // commandBytes.
    client->send("nothing\n" + T);
    QCOMPARE(client->takeFrame(), frame("error\nunknown request"));
    QCOMPARE(client->commandBytes, QByteArray());
}

void TestDeviceHostile::repliedTwice_data()
{
    QTest::addColumn<DeviceFaults>("faults");
    QTest::addColumn<QList<QByteArray>>("requests"); // sent at once
    QTest::addColumn<QByteArray>("command");         // the command connection after the greeting
    QTest::addColumn<QByteArray>("data");            // all the data connection carries

    auto downloadOf = [](const QByteArray &folder, const QByteArray &path) {
        return "downloadfile\n" + folder + "\nPath=" + path + '\n' + T;
    };
    const QByteArray b = downloadOf("0", "/b.txt");
    // The name is written as its UTF-8 bytes. The escape ends by itself here because the r after
    // it is no hexadecimal digit.
    const QByteArray maerchen = downloadOf("0", "/M\xc3\xa4rchen.txt");
    const QByteArray list = "listfile\n99\n" + T;
    const QByteArray listed = frame("listfile\n99\n0");
    const QByteArray gotB = frame("downloadfile\n0\n3\n" + md5Hex("abc"));
    const QByteArray gotMaerchen = frame("downloadfile\n0\n6\n" + md5Hex("Schnee"));
    const QByteArray ebook = frame("listfile\n0\n" + QByteArray::number(ebookListing.size()));

    DeviceFaults first;
    first.repliedTwice = {1};
    QTest::newRow("a listing; the next request waits for both")
        << first << QList<QByteArray>{"listfile\n0\n" + T, list} << ebook + ebook + listed
        << ebookListing + ebookListing;
    QTest::newRow("an XML listing") << first << QList<QByteArray>{"xmlfile\n2\n" + T}
                                    << frame("xmlfile\n2\n" + QByteArray::number(photosXml.size()) + "\nXML").repeated(2)
                                    << photosXml + photosXml;
    QTest::newRow("a file; the next request waits for both") << first << QList<QByteArray>{b, maerchen}
                                                             << gotB + gotB + gotMaerchen
                                                             << QByteArray("abcabcSchnee");
    DeviceFaults secondOfThree;
    secondOfThree.repliedTwice = {2};
    QTest::newRow("the second of three") << secondOfThree << QList<QByteArray>{b, maerchen, b}
                                         << gotB + gotMaerchen + gotMaerchen + gotB
                                         << QByteArray("abcSchneeSchneeabc");
    DeviceFaults both;
    // The numbers are given out of order on purpose of the check: both answers are doubled all the
    // same. The listing of folder 99 announces 0 bytes, so the data consists of the two copies of
    // b.txt.
    both.repliedTwice = {2, 1};
    QTest::newRow("two answers") << both << QList<QByteArray>{list, b} << listed + listed + gotB + gotB
                                 << QByteArray("abcabc");

    // repliedTwice() writes big.tpl with the same pattern and length; the two places must be
    // changed together.
    const QByteArray template_ = patternBytes(3 * 1024 * 1024 + 11);
    const QByteArray gotTemplate = frame("downloadfile\n14\n" + QByteArray::number(template_.size()) + '\n'
                                         + md5Hex(template_));
    QTest::newRow("a file read while it is sent") << first << QList<QByteArray>{downloadOf("14", "big.tpl")}
                                                  << gotTemplate + gotTemplate << template_ + template_;
    DeviceFaults spoiledTemplate = first;
    // The fault names the full device path, while the request gives folder 14 and a relative one.
    // The expected reply keeps the digest of the unspoiled content, so only the data differs.
    spoiledTemplate.corruptPaths = {"/eTablet/etc/template/big.tpl"};
    QByteArray spoiled = template_;
    // The spoiled byte is the middle one with all its bits inverted: of 3145739 bytes it is the
    // one at index 1572869.
    spoiled[spoiled.size() / 2] = char(~spoiled[spoiled.size() / 2]);
    QTest::newRow("a file read while it is sent, spoiled in both")
        << spoiledTemplate << QList<QByteArray>{downloadOf("14", "big.tpl")} << gotTemplate + gotTemplate
        << spoiled + spoiled;
    DeviceFaults generated = first;
    const QByteArray generatedPath = "/eTablet/var/music/g.mp3";
    const qsizetype generatedSize = 2 * 1024 * 1024 + 1;
    generated.generatedFiles = {DeviceFaults::GeneratedFile{generatedPath, generatedSize}};
    // The buffer can start uninitialized because fill() writes all of it. The expected content
    // comes from the same generator and path that the simulator is given, and the reply for such a
    // file has an empty digest line.
    QByteArray generatedContent(generatedSize, Qt::Uninitialized);
    GeneratedFileContent(generatedPath).fill(0, generatedContent.data(), generatedSize);
    const QByteArray gotGenerated = frame("downloadfile\n6\n" + QByteArray::number(generatedSize) + '\n');
    QTest::newRow("a generated file") << generated << QList<QByteArray>{downloadOf("6", "g.mp3")}
                                      << gotGenerated + gotGenerated << generatedContent + generatedContent;

    DeviceFaults counted = first;
    // Both copies belong to one serving, so the counter reads 1 in each and 2 only for the next
    // request. In abc the middle byte 0x62 turns into 0x9d, again in both copies, while the second
    // request gets the real bytes. The literal is cut after each \x9d because the following c
    // would be read as another hexadecimal digit.
    counted.digestField = DeviceFaults::DigestField::Counter;
    counted.corruptFile = DeviceFaults::Servings::FirstOnly;
    const QByteArray gotFirst = frame("downloadfile\n0\n3\n" + QByteArray(31, '0') + '1');
    QTest::newRow("one serving: the same counter and spoiled byte in both")
        << counted << QList<QByteArray>{b, b} << gotFirst + gotFirst + frame("downloadfile\n0\n3\n" + QByteArray(31, '0') + '2')
        << QByteArray("a\x9d" "ca\x9d" "cabc");
    DeviceFaults after = first;
    after.dataAfterFile = "+";
    // A count of 1 covers the first file served, with both of its copies: the plus sign follows
    // abc twice and does not follow Schnee.
    after.dataAfterFileCount = 1;
    QTest::newRow("bytes after the first file, in both") << after << QList<QByteArray>{b, maerchen}
                                                         << gotB + gotB + gotMaerchen
                                                         << QByteArray("abc+abc+Schnee");
    DeviceFaults afterLate = after;
    // The delay must not let anything overtake the extra byte: it still comes before the second
    // copy and before the next file's data.
    afterLate.dataAfterFileDelayMs = 40;
    QTest::newRow("late bytes after the file, in both") << afterLate << QList<QByteArray>{b, maerchen}
                                                        << gotB + gotB + gotMaerchen
                                                        << QByteArray("abc+abc+Schnee");

    DeviceFaults huge = first;
    huge.hugeListingBytes = 3000;
    // The leading :: is needed because the test slot hugeListing() hides the free function of that
    // name inside the class. Building the expected bytes with that function gives the exact padded
    // length, which may be below 3000.
    const QByteArray padded = ::hugeListing(ebookListing, ListingFormat::Line, 0, huge.hugeListingBytes)->readAll();
    const QByteArray gotPadded = frame("listfile\n0\n" + QByteArray::number(padded.size()));
    QTest::newRow("a huge listing") << huge << QList<QByteArray>{"listfile\n0\n" + T} << gotPadded + gotPadded
                                    << padded + padded;
    DeviceFaults beforeReply = first;
    beforeReply.dataBeforeReply = true;
    QTest::newRow("data before its reply") << beforeReply << QList<QByteArray>{b, maerchen}
                                           << gotB + gotB + gotMaerchen << QByteArray("abcabcSchnee");
    DeviceFaults slow = first;
    slow.slowData = true;
    slow.slowChunkBytes = 4096;
    slow.slowPauseMs = 1;
    const QByteArray library = patternBytes(45000);
    const QByteArray gotLibrary = frame("downloadfile\n12\n45000\n" + md5Hex(library));
    QTest::newRow("data sent slowly") << slow << QList<QByteArray>{downloadOf("12", "library.db")}
                                      << gotLibrary + gotLibrary << library + library;
    DeviceFaults split = first;
    split.splitFrames = true;
    QTest::newRow("frames in pieces") << split << QList<QByteArray>{b, list} << gotB + gotB + listed
                                      << QByteArray("abcabc");

    QTest::newRow("a file the device does not have")
        << first << QList<QByteArray>{downloadOf("0", "gone.txt"), list}
        << frame("downloadfile\n0\n0\n").repeated(2) + listed << QByteArray();
    QTest::newRow("an unknown request") << first << QList<QByteArray>{"status\n" + T, list}
                                        << frame("error\nunknown request").repeated(2) + listed << QByteArray();
    DeviceFaults stalled = both;
    // Request 1 is marked both as doubled and as unanswered, and the missing answer wins: neither
    // a frame nor listing data comes for it. Request 2 is still answered twice.
    stalled.stall = true;
    stalled.stallOnlyRequest = 1;
    QTest::newRow("a request that gets no answer gets none twice")
        << stalled << QList<QByteArray>{"listfile\n0\n" + T, list} << listed + listed << QByteArray();
    DeviceFaults unasked = first;
    unasked.unaskedFrames = {{1, "status"}};
    QTest::newRow("an unasked frame before it, once") << unasked << QList<QByteArray>{list}
                                                      << frame("status") + listed + listed << QByteArray();
}

void TestDeviceHostile::repliedTwice()
{
    QFETCH(DeviceFaults, faults);
    QFETCH(QList<QByteArray>, requests);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, data);
    // The file has to be in the tree before the request for it arrives. It is written for each
    // row, including those that do not ask for it.
    writeFile(root() + QStringLiteral("/eTablet/etc/template/big.tpl"), patternBytes(3 * 1024 * 1024 + 11));
    startSimulator(faults);
    connectClient();
    for (const QByteArray &request : std::as_const(requests))
        client->send(request);
    // Frames and data travel on separate connections with no order between them, so the wait needs
    // both to be complete. The long timeout leaves room for the rows that send two copies of
    // several megabytes.
    QVERIFY(client->waitUntil(
        [&] { return client->commandBytes.size() >= command.size() && client->dataBytes.size() >= data.size(); },
        20000));
    QCOMPARE(client->commandBytes, command);
    QCOMPARE(client->dataBytes, data);
    // No third copy follows.
    client->commandBytes.clear();
    client->dataBytes.clear();
    client->send("nothing\n" + T);
    QCOMPARE(client->takeFrame(), frame("error\nunknown request"));
    QCOMPARE(client->commandBytes, QByteArray());
    QCOMPARE(client->dataBytes, QByteArray());
}

// The K of a fault is counted on each command connection anew; the simulator keeps every request.
void TestDeviceHostile::requestsAreCountedPerConnection()
{
    DeviceFaults faults;
    faults.unaskedFrames = {DeviceFaults::UnaskedFrame{2, "second"}};
    startSimulator(faults);
    // In the second round the simulator has already seen two requests. If it counted them all
    // together, the xmlfile request would be the fourth and no frame would precede its answer. The
    // recorded list does run on, from 2 to 4 entries.
    for (int connection = 1; connection <= 2; ++connection) {
        connectClient();
        client->send("listfile\n99\n" + T);
        QCOMPARE(client->takeFrame(), frame("listfile\n99\n0"));
        client->send("xmlfile\n98\n" + T);
        QCOMPARE(client->takeFrame(), frame("second"));
        QCOMPARE(client->takeFrame(), frame("xmlfile\n98\n0\nXML"));
        QCOMPARE(simulator->receivedRequests().size(), 2 * connection);
    }
    QCOMPARE(simulator->receivedRequests(),
             (QList<QByteArray>{"listfile\n99\n" + T, "xmlfile\n98\n" + T, "listfile\n99\n" + T, "xmlfile\n98\n" + T}));
}

void TestDeviceHostile::endlessFrame_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<qint64>("bytesToRead");
    // A limit of -1 means the frame has no end, so the test stops by itself after reading
    // bytesToRead. In the rows with a limit both values are equal, and the simulator has to stop.
    QTest::newRow("first request, 32 MiB read") << 1 << qint64(-1) << qint64(32 << 20);
    QTest::newRow("third request") << 3 << qint64(-1) << qint64(4 << 20);
    QTest::newRow("stops after 100000 bytes") << 1 << qint64(100000) << qint64(100000);
    QTest::newRow("stops at once") << 1 << qint64(0) << qint64(0);
}

void TestDeviceHostile::endlessFrame()
{
    QFETCH(int, request);
    QFETCH(qint64, limit);
    QFETCH(qint64, bytesToRead);
    DeviceFaults faults;
    faults.endlessFrameRequest = request;
    faults.endlessFrameBytes = limit;
    startSimulator(faults);
    connectClient();
    for (int answered = 1; answered < request; ++answered) {
        client->send("listfile\n99\n" + T);
        QCOMPARE(client->takeFrame(), frame("listfile\n99\n0"));
    }

    // What arrives is looked at and dropped; the simulator's queue is watched all along.
    qint64 received = 0;
    qint64 mostQueued = 0;
    bool terminatorSeen = false;
    QByteArray carry;
    // Runs on each poll of waitUntil(). The last T.size() - 1 bytes are carried over so that a
    // terminator torn between two reads is still found; they are too few to hold a whole one. They
    // are not added to received, which counts new bytes only, and clearing the buffer keeps memory
    // use small.
    auto take = [&] {
        mostQueued = qMax(mostQueued, simulator->commandBytesQueued());
        const QByteArray seen = carry + client->commandBytes;
        terminatorSeen = terminatorSeen || seen.contains(T);
        received += client->commandBytes.size();
        carry = seen.right(T.size() - 1);
        client->commandBytes.clear();
    };
    client->send("listfile\n0\n" + T);
    QVERIFY(client->waitUntil([&] { take(); return received >= bytesToRead; }, 60000));
    // With a limit the simulator must also close both connections. take() goes on counting until
    // then, so bytes beyond the limit would show up in the comparison. For a limit of 0 the wait
    // above is over at once and this one does the work.
    if (limit >= 0) {
        QVERIFY(client->waitUntil([&] {
            take();
            return client->command.state() == QAbstractSocket::UnconnectedState
                   && client->data.state() == QAbstractSocket::UnconnectedState;
        }));
        QCOMPARE(received, limit);
    }
    QVERIFY(!terminatorSeen);
    QCOMPARE(client->dataBytes, QByteArray());
    // A small buffer at any time, however much has gone out.
    QVERIFY2(mostQueued <= (1 << 20), qPrintable(QString::number(mostQueued)));
}

void TestDeviceHostile::hugeListing_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("realPart"); // what the listing starts with
    QTest::addColumn<bool>("xml");

    // Generated entries go in before the closing tag, so the listing can only be expected to start
    // with the real one minus this end. For a folder missing in the tree, the head is all that
    // comes before them.
    const QByteArray xmlEnd = "</filelist>\n";
    const QByteArray xmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<filelist>\n";
    QTest::newRow("line listing, 3 MiB") << "listfile\n0\n" + T << qint64(3 << 20) << ebookListing << false;
    QTest::newRow("line listing of an empty folder") << "listfile\n4\n" + T << qint64(100000) << QByteArray() << false;
    QTest::newRow("XML listing, 3 MiB") << "xmlfile\n2\n" + T << qint64(3 << 20)
                                        << photosXml.chopped(xmlEnd.size()) << true;
    QTest::newRow("XML listing of a folder missing in the tree") << "xmlfile\n5\n" + T << qint64(100000) << xmlHead
                                                                 << true;
}

void TestDeviceHostile::hugeListing()
{
    QFETCH(QByteArray, request);
    QFETCH(qint64, size);
    QFETCH(QByteArray, realPart);
    QFETCH(bool, xml);
    DeviceFaults faults;
    faults.hugeListingBytes = size;
    startSimulator(faults);
    connectClient();

    client->send(request);
    const QByteArray replyFrame = client->takeFrame();
    QVERIFY(replyFrame.endsWith(T + '\n'));
    // Removing the terminator and the line feed after it leaves the reply's lines: command, folder
    // and size, plus XML as a fourth for that format. The size is therefore at index 2 in both.
    const QList<QByteArray> reply = replyFrame.chopped(T.size() + 1).split('\n');
    QCOMPARE(reply.size(), xml ? 4 : 3);
    const qint64 announced = reply.at(2).toLongLong();
    // Within one tiny record of the size asked for, never above it.
    QVERIFY2(announced <= size && announced > size - 64, qPrintable(QString::number(announced)));
    const QByteArray listing = client->takeData(announced, 20000);
    QCOMPARE(listing.size(), announced);
    QCOMPARE(client->leftoverDataAfterNextReply(), QByteArray());
    QVERIFY(listing.startsWith(realPart));

    qint64 generated = 0;
    if (xml) {
        QXmlStreamReader reader(listing);
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("file")
                && reader.attributes().value(QLatin1String("name")).startsWith(QLatin1String("huge-")))
                ++generated;
        }
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    } else {
        const QByteArray folder = request.split('\n').at(1);
        // Records end with a backslash and the letter n, two characters and not a line feed.
        // Splitting at the backslash leaves that n at the start of each record but the first, and
        // a lone n after the last separator, which is why the count below is one less than the
        // number of parts.
        const QList<QByteArray> records = listing.mid(realPart.size()).split('\\');
        QCOMPARE(records.last(), QByteArray("n"));
        for (qsizetype i = 0; i + 1 < records.size(); ++i) {
            const QByteArray expected = (i ? "n" : "") + ("1\n" + folder + "\nhuge-")
                                        + QByteArray::number(i).rightJustified(10, '0') + ".txt\n0\n0";
            QCOMPARE(records.at(i), expected);
        }
        generated = records.size() - 1;
    }
    // An average of at most 64 bytes per entry is required, so the size must come from many small
    // records: more than 1562 of them for 100000 bytes, more than 49152 for 3 MiB.
    QVERIFY2(generated > size / 64, qPrintable(QString::number(generated)));
}

void TestDeviceHostile::sizeText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("xmlAttribute"); // between the quotes of size=""

    // A raw carriage return or line feed in an attribute is turned into a blank by an XML reader.
    // Only as a character reference does it come back unchanged, which sizeText() checks with its
    // reader.
    QTest::newRow("carriage return") << QByteArray("100\r") << QByteArray("100&#xD;");
    QTest::newRow("letters") << QByteArray("abc") << QByteArray("abc");
    QTest::newRow("trailing blank") << QByteArray("10 ") << QByteArray("10 ");
    QTest::newRow("negative") << QByteArray("-1") << QByteArray("-1");
    // The value is 2 to the power of 31, one more than a signed 32-bit integer can hold.
    QTest::newRow("beyond 31 bits") << QByteArray("2147483648") << QByteArray("2147483648");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("markup") << QByteArray("<1&2>\"") << QByteArray("&lt;1&amp;2&gt;&quot;");
    QTest::newRow("line feed") << QByteArray("1\n2") << QByteArray("1&#xA;2");
}

void TestDeviceHostile::sizeText()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, xmlAttribute);
    DeviceFaults faults;
    faults.listedSizeText = text;
    // The text replaces the sizes in folder 0 only, which lets the end of the test use folder 2 as
    // the unaffected case.
    faults.listingFaultFolder = 0;
    startSimulator(faults);
    connectClient();

    // The line listing carries the text's bytes as they are.
    const QByteArray line = text + "\n0\nM\xc3\xa4rchen.txt\n1700000000\n0\\n" + text + "\n0\nb.txt\n1700000000\n0\\n"
                            + text + "\n0\nempty.txt\n1700000000\n0\\n";
    client->send("listfile\n0\n" + T);
    QCOMPARE(client->takeFrame(), frame("listfile\n0\n" + QByteArray::number(line.size())));
    QCOMPARE(client->takeData(line.size()), line);

    // The XML listing escapes it, and a reader gets it back.
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<filelist>\n<folder id=\"0\" name=\"\">\n"
                           "<file size=\"" + xmlAttribute + "\" name=\"M\xc3\xa4rchen.txt\"/>\n"
                           "<file size=\"" + xmlAttribute + "\" name=\"b.txt\"/>\n"
                           "<file size=\"" + xmlAttribute + "\" name=\"empty.txt\"/>\n</folder>\n</filelist>\n";
    client->send("xmlfile\n0\n" + T);
    QCOMPARE(client->takeFrame(), frame("xmlfile\n0\n" + QByteArray::number(xml.size()) + "\nXML"));
    QCOMPARE(client->takeData(xml.size()), xml);
    // The reader parses the expected bytes, which have just been compared equal to the received
    // ones.
    QXmlStreamReader reader(xml);
    int files = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("file")) {
            QCOMPARE(reader.attributes().value(QLatin1String("size")).toString(), QString::fromUtf8(text));
            ++files;
        }
    }
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    // Without this count a listing in which the reader found no file element would pass, as the
    // loop would have compared nothing.
    QCOMPARE(files, 3);

    // Other folders list their lengths; files are served with their real length and digest.
    client->send("xmlfile\n2\n" + T);
    QCOMPARE(client->takeFrame(), frame("xmlfile\n2\n" + QByteArray::number(photosXml.size()) + "\nXML"));
    QCOMPARE(client->takeData(photosXml.size()), photosXml);
    client->send("downloadfile\n0\nPath=/M\xc3\xa4rchen.txt\n" + T);
    QCOMPARE(client->takeFrame(), frame("downloadfile\n0\n6\n" + md5Hex("Schnee")));
    QCOMPARE(client->takeData(6), QByteArray("Schnee"));
}

// The GUI-less main creates a QCoreApplication, enough for sockets and timers, so the test needs
// no display. The moc file is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestDeviceHostile)
#include "tst_devicehostile.moc"
