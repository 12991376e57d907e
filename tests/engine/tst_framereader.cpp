// SPDX-License-Identifier: GPL-3.0-or-later
// The command connection's frames come out the same however the device's bytes
// are split into reads, and whatever it sends after each terminator.

#include "framereader.h"
#include "protocol.h"

#include <QTest>

namespace {

// A whole conversation as the device sends it: the greeting, replies to both
// listing requests, a download, an upload taken, stored and refused.
const QByteArrayList conversation = {
    "EA800\nVellumsync device simulator",
    "EA800\nready",
    "listfile\n0\n62",
    "xmlfile\n2\n300\nXML",
    "xmlfile\n4\n0",
    "downloadfile\n0\n45000\n0123456789ABCDEF0123456789ABCDEF",
    "downloadfile\n2\n0\n",
    "uploadfile\nready",
    "uploadfile\nstored\n0123456789ABCDEF0123456789ABCDEF",
    "uploadfile\nrefused\nbad name",
};

// What follows each frame's terminator on the wire.
QByteArray wire(const QByteArray &after)
{
    QByteArray bytes;
    for (const QByteArray &frame : conversation)
        bytes += frame + protocol::frameterminator.toByteArray() + after;
    return bytes;
}

QByteArrayList readall(CommandFrameReader &reader)
{
    QByteArrayList frames;
    while (std::optional<QByteArray> frame = reader.takeframe())
        frames.append(*frame);
    return frames;
}

// Feeds the reads one after the other, taking frames after each as the run does.
QByteArrayList feed(const QByteArrayList &reads)
{
    CommandFrameReader reader;
    QByteArrayList frames;
    for (const QByteArray &read : reads) {
        if (!reader.append(read))
            return {"<over the limit>"};
        frames += readall(reader);
    }
    return frames;
}

} // namespace

class TestFrameReader : public QObject
{
    Q_OBJECT

private slots:
    void sameFramesHoweverSplit_data();
    void sameFramesHoweverSplit();
    void byteAfterTerminatorHeldBack_data();
    void byteAfterTerminatorHeldBack();
    void bodyKeepsItsInnerBytes();
    void unaskedFramesAreHandedBackOnClear();
    void boundedWithoutATerminator();
};

void TestFrameReader::sameFramesHoweverSplit_data()
{
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("line feed after each frame") << QByteArray("\n");
    QTest::newRow("NUL after each frame") << QByteArray(1, '\0');
    QTest::newRow("nothing after the frames") << QByteArray();
    QTest::newRow("CR LF after each frame") << QByteArray("\r\n");
}

void TestFrameReader::sameFramesHoweverSplit()
{
    QFETCH(QByteArray, after);
    const QByteArray bytes = wire(after);

    QCOMPARE(feed({bytes}), conversation);

    // Cut in two at every byte boundary.
    for (qsizetype cut = 1; cut < bytes.size(); ++cut) {
        const QByteArrayList frames = feed({bytes.left(cut), bytes.mid(cut)});
        QVERIFY2(frames == conversation, qPrintable(QStringLiteral("cut at byte %1").arg(cut)));
    }

    // One byte at a time.
    QByteArrayList bytewise;
    for (const char c : bytes)
        bytewise.append(QByteArray(1, c));
    QCOMPARE(feed(bytewise), conversation);
}

void TestFrameReader::byteAfterTerminatorHeldBack_data()
{
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("line feed") << QByteArray("\n");
    QTest::newRow("NUL") << QByteArray(1, '\0');
}

void TestFrameReader::byteAfterTerminatorHeldBack()
{
    // Every read ends with a terminator; the byte after it starts the next
    // read, in front of the next frame or alone.
    QFETCH(QByteArray, after);
    const QByteArray terminator = protocol::frameterminator.toByteArray();
    QByteArrayList infront;
    QByteArrayList alone;
    for (qsizetype i = 0; i < conversation.size(); ++i) {
        infront.append((i == 0 ? QByteArray() : after) + conversation[i] + terminator);
        alone.append(conversation[i] + terminator);
        alone.append(after);
    }
    QCOMPARE(feed(infront), conversation);
    QCOMPARE(feed(alone), conversation);
}

void TestFrameReader::bodyKeepsItsInnerBytes()
{
    // Separators inside a body are the device's lines; only those in front of
    // a frame are dropped.
    const QByteArray body("uploadfile\n\nfailed\r\n\0tail", 25);
    CommandFrameReader reader;
    QVERIFY(reader.append("\n\r" + body + protocol::frameterminator.toByteArray() + "\n"));
    QCOMPARE(readall(reader), QByteArrayList{body});
    QCOMPARE(reader.buffered(), 0);
}

void TestFrameReader::unaskedFramesAreHandedBackOnClear()
{
    CommandFrameReader reader;
    const QByteArray terminator = protocol::frameterminator.toByteArray();
    QVERIFY(reader.append("first" + terminator + "\nsecond" + terminator + "\npart of a thi"));
    QCOMPARE(reader.clear(), (QByteArrayList{"first", "second"}));
    QCOMPARE(reader.buffered(), 0);
    QVERIFY(!reader.takeframe());
    // What comes after the clear is read from scratch.
    QVERIFY(reader.append("rd" + terminator + "fourth" + terminator));
    QCOMPARE(readall(reader), (QByteArrayList{"rd", "fourth"}));
}

void TestFrameReader::boundedWithoutATerminator()
{
    CommandFrameReader reader(1000);
    const QByteArray terminator = protocol::frameterminator.toByteArray();
    // A terminator split over the limit's edge is still found.
    QVERIFY(reader.append(QByteArray(990, 'x') + terminator.left(3)));
    QVERIFY(!reader.takeframe());
    QVERIFY(reader.append(terminator.mid(3)));
    QCOMPARE(reader.takeframe(), std::optional<QByteArray>(QByteArray(990, 'x')));

    // A frame that grows past the limit is refused, and nothing is kept.
    QVERIFY(reader.append(QByteArray(600, 'y')));
    QVERIFY(!reader.append(QByteArray(401, 'y')));
    QCOMPARE(reader.buffered(), 0);

    // Whole frames nobody takes count against the limit too.
    for (int i = 0; i < 90; ++i)
        QVERIFY(reader.append("frame" + terminator));
    QVERIFY(!reader.append(QByteArray(20, 'z') + terminator));
}

QTEST_APPLESS_MAIN(TestFrameReader)
#include "tst_framereader.moc"
