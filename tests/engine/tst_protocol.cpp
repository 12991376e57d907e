// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol.h"

#include <QTest>

using protocol::ReplyKind;

// Checks the request builders and reply readers of the protocol namespace byte for byte, without a
// device or a connection. requestBytes compares whole requests with literals. The other tests come
// in pairs: the function ending in _data lays out a table, and Qt Test calls its partner once per
// row, which fetches the columns by name and compares one or two calls with them. No state is
// shared between tests, so a new case needs just a new row.
class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void requestBytes();
    void announcedlength_data();
    void announcedlength();
    void announceddigest_data();
    void announceddigest();
    void strayByteInFrontOfAFrame_data();
    void strayByteInFrontOfAFrame();
};

void TestProtocol::requestBytes()
{
    // Six bytes, none of them a real line feed; the requests below end their last line with a line
    // feed first and then add these.
    const QByteArray t("\x5c\x6e\x3a\x3a\x5c\x6e");
    QCOMPARE(protocol::listfilerequest(0), QByteArray("listfile\n0\n") + t);
    QCOMPARE(protocol::xmlfilerequest(5), QByteArray("xmlfile\n5\n") + t);
    QCOMPARE(protocol::xmlfilerequest(-3), QByteArray("xmlfile\n-3\n") + t);
    QCOMPARE(protocol::downloadrequest(2, QStringLiteral("Camera/"), QStringLiteral("a.jpg")),
             QByteArray("downloadfile\n2\nPath=Camera/a.jpg\n") + t);
    // Names go out as UTF-8, so ä becomes two bytes. The literal may run straight on after xa4
    // because r is not a hexadecimal digit and ends the escape.
    QCOMPARE(protocol::downloadrequest(0, QString(), QStringLiteral("Märchen.txt")),
             QByteArray("downloadfile\n0\nPath=M\xc3\xa4rchen.txt\n") + t);
    // The size is above the 32-bit range and must come out undamaged. Without a folder, Path and
    // Name are the same.
    QCOMPARE(protocol::uploadrequest(6, 5000000000LL, QStringLiteral("song.mp3"), "0123456789ABCDEF0123456789ABCDEF"),
             QByteArray("uploadfile\n6\nSize=5000000000\nPath=song.mp3\nName=song.mp3\nPathType=0\n"
                        "md5=0123456789ABCDEF0123456789ABCDEF\n")
                 + t);
}

void TestProtocol::announcedlength_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("converts");
    QTest::addColumn<qint64>("length");

    const int listing = int(ReplyKind::Listing);
    const int xml = int(ReplyKind::XmlListing);
    const int download = int(ReplyKind::Download);

    QTest::newRow("listing") << QByteArray("listfile\n0\n1234") << listing << true << 1234LL;
    QTest::newRow("listing empty length") << QByteArray("listfile\n0\n") << listing << true << 0LL;
    QTest::newRow("listing zero") << QByteArray("listfile\n0\n0") << listing << true << 0LL;
    // With fewer than two line feeds the number is what follows the last one, or the whole body: 5
    // here, 7 in the next row.
    QTest::newRow("listing one LF only") << QByteArray("word\n5") << listing << true << 5LL;
    QTest::newRow("listing no LF") << QByteArray("7") << listing << true << 7LL;
    QTest::newRow("listing negative") << QByteArray("a\nb\n-5") << listing << false << 0LL;
    // A listing's number has to be all that follows the second line feed, while xml and download
    // replies may carry a tail after theirs.
    QTest::newRow("listing tail") << QByteArray("a\nb\n5\nx") << listing << false << 0LL;
    QTest::newRow("listing words") << QByteArray("a\nb\nlots") << listing << false << 0LL;

    QTest::newRow("xml") << QByteArray("xmlfile\n5\n300") << xml << true << 300LL;
    QTest::newRow("xml tail") << QByteArray("xmlfile\n5\n300\nXML") << xml << true << 300LL;
    // The tail is limited: after the number's line feed an xml reply may hold 254 bytes but not
    // 255. The download rows further down put that border one byte lower, at 253.
    QTest::newRow("xml tail of 254") << QByteArray("a\nb\n9\n") + QByteArray(254, 'z') << xml << true << 9LL;
    QTest::newRow("xml tail of 255") << QByteArray("a\nb\n9\n") + QByteArray(255, 'z') << xml << false << 0LL;
    QTest::newRow("xml empty") << QByteArray("a\nb\n") << xml << true << 0LL;

    QTest::newRow("download") << QByteArray("downloadfile\n0\n45000\n") << download << true << 45000LL;
    QTest::newRow("download tail") << QByteArray("downloadfile\n0\n45000\nABCDEF") << download << true << 45000LL;
    QTest::newRow("download tail of 253") << QByteArray("a\nb\n1\n") + QByteArray(253, 'z') << download << true << 1LL;
    QTest::newRow("download tail of 254") << QByteArray("a\nb\n1\n") + QByteArray(254, 'z') << download << false << 0LL;
    // A download's number counts only if its line feed is there, and an empty one is refused,
    // where listing and xml read it as 0.
    QTest::newRow("download without LF") << QByteArray("downloadfile\n0\n45000") << download << false << 0LL;
    QTest::newRow("download empty length") << QByteArray("downloadfile\n0\n\n") << download << false << 0LL;
    QTest::newRow("download zero") << QByteArray("downloadfile\n0\n0\n") << download << true << 0LL;
    // A negative number is passed on for a download, though a listing refuses it, so a caller has
    // to expect -1.
    QTest::newRow("download negative") << QByteArray("downloadfile\n0\n-1\n") << download << true << -1LL;
    QTest::newRow("download hex") << QByteArray("downloadfile\n0\n$10\n") << download << true << 16LL;
    QTest::newRow("download of 5 GiB") << QByteArray("downloadfile\n0\n5368709120\nMD5") << download << true << 5368709120LL;
    QTest::newRow("listing of 3 GiB") << QByteArray("listfile\n0\n3221225472") << listing << true << 3221225472LL;
    // Twenty nines exceed the largest qint64, 9223372036854775807; the answer is no value, not a
    // wrapped number.
    QTest::newRow("xml beyond 64 bits") << QByteArray("xmlfile\n0\n99999999999999999999") << xml << false << 0LL;
}

void TestProtocol::announcedlength()
{
    QFETCH(QByteArray, body);
    QFETCH(int, kind);
    QFETCH(bool, converts);
    QFETCH(qint64, length);

    const std::optional<qint64> result = protocol::announcedlength(body, ReplyKind(kind));
    QCOMPARE(result.has_value(), converts);
    if (converts)
        QCOMPARE(*result, length);
}

void TestProtocol::announceddigest_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("digest"); // "" for none

    const QByteArray md5("0123456789ABCDEF0123456789ABCDEF");
    QTest::newRow("our simulator's reply") << QByteArray("downloadfile\n0\n45\n") + md5 << md5;
    // The digest comes back in upper case whatever case the reply used.
    QTest::newRow("lower case") << QByteArray("downloadfile\n0\n45\n") + md5.toLower() << md5;
    QTest::newRow("with a trailing blank") << QByteArray("downloadfile\n0\n45\n") + md5 + " " << md5;
    QTest::newRow("nothing after the length") << QByteArray("downloadfile\n0\n45\n") << QByteArray();
    QTest::newRow("31 digits") << QByteArray("downloadfile\n0\n45\n") + md5.left(31) << QByteArray();
    QTest::newRow("33 digits") << QByteArray("downloadfile\n0\n45\n") + md5 + "0" << QByteArray();
    QTest::newRow("not hexadecimal") << QByteArray("downloadfile\n0\n45\n") + QByteArray(32, 'g') << QByteArray();
    QTest::newRow("words around it") << QByteArray("downloadfile\n0\n45\nmd5=") + md5 << QByteArray();
    QTest::newRow("no length line") << QByteArray("downloadfile\n0") << QByteArray();
}

void TestProtocol::announceddigest()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, digest);

    QCOMPARE(protocol::announceddigest(body).value_or(QByteArray()), digest);
}

// The byte a device sends after each terminator may be a letter, which then
// stands in front of the next frame: it hides neither the request a reply
// names nor a no.
void TestProtocol::strayByteInFrontOfAFrame_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<bool>("no");

    QTest::newRow("plain") << QByteArray("uploadfile\nready") << QByteArray("uploadfile") << false;
    QTest::newRow("a letter before the word") << QByteArray("xuploadfile\nready") << QByteArray("uploadfile") << false;
    // Here the first line keeps its letter, unlike uploadfile above, yet the body still counts as
    // a no.
    QTest::newRow("a letter before failed") << QByteArray("xfailed\nmd5 mismatch") << QByteArray("xfailed") << true;
    QTest::newRow("a letter before a receipt's words") << QByteArray("xuploadfile\nfailed") << QByteArray("uploadfile") << true;
    QTest::newRow("an unknown word stays as it is") << QByteArray("status\nbattery") << QByteArray("status") << false;
    // Just one letter in front is forgiven; with two, or un before failed, the word is another
    // word and not a no.
    QTest::newRow("two letters are more than a stray byte") << QByteArray("xyfailed") << QByteArray("xyfailed") << false;
    QTest::newRow("a no-word inside a longer word") << QByteArray("unfailed") << QByteArray("unfailed") << false;
}

void TestProtocol::strayByteInFrontOfAFrame()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, first);
    QFETCH(bool, no);

    QCOMPARE(protocol::firstline(body).toByteArray(), first);
    QCOMPARE(protocol::saysno(body), no);
}

// No application object is created, as the tests need no event loop.
QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
