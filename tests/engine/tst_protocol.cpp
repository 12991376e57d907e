#include "protocol.h"

#include <QTest>

using protocol::ReplyKind;

class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void requestBytes();
    void announcedlength_data();
    void announcedlength();
};

void TestProtocol::requestBytes()
{
    const QByteArray t("\x5c\x6e\x3a\x3a\x5c\x6e");
    QCOMPARE(protocol::listfilerequest(0), QByteArray("listfile\n0\n") + t);
    QCOMPARE(protocol::xmlfilerequest(5), QByteArray("xmlfile\n5\n") + t);
    QCOMPARE(protocol::xmlfilerequest(-3), QByteArray("xmlfile\n-3\n") + t);
    QCOMPARE(protocol::downloadrequest(2, QStringLiteral("Camera/"), QStringLiteral("a.jpg")),
             QByteArray("downloadfile\n2\nPath=Camera/a.jpg\n") + t);
    QCOMPARE(protocol::downloadrequest(0, QString(), QStringLiteral("Märchen.txt")),
             QByteArray("downloadfile\n0\nPath=M\xc3\xa4rchen.txt\n") + t);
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
    QTest::addColumn<int>("length");

    const int listing = int(ReplyKind::Listing);
    const int xml = int(ReplyKind::XmlListing);
    const int download = int(ReplyKind::Download);

    QTest::newRow("listing") << QByteArray("listfile\n0\n1234") << listing << true << 1234;
    QTest::newRow("listing empty length") << QByteArray("listfile\n0\n") << listing << true << 0;
    QTest::newRow("listing zero") << QByteArray("listfile\n0\n0") << listing << true << 0;
    QTest::newRow("listing one LF only") << QByteArray("word\n5") << listing << true << 5;
    QTest::newRow("listing no LF") << QByteArray("7") << listing << true << 7;
    QTest::newRow("listing negative") << QByteArray("a\nb\n-5") << listing << false << 0;
    QTest::newRow("listing tail") << QByteArray("a\nb\n5\nx") << listing << false << 0;
    QTest::newRow("listing words") << QByteArray("a\nb\nlots") << listing << false << 0;

    QTest::newRow("xml") << QByteArray("xmlfile\n5\n300") << xml << true << 300;
    QTest::newRow("xml tail") << QByteArray("xmlfile\n5\n300\nXML") << xml << true << 300;
    QTest::newRow("xml tail of 254") << QByteArray("a\nb\n9\n") + QByteArray(254, 'z') << xml << true << 9;
    QTest::newRow("xml tail of 255") << QByteArray("a\nb\n9\n") + QByteArray(255, 'z') << xml << false << 0;
    QTest::newRow("xml empty") << QByteArray("a\nb\n") << xml << true << 0;

    QTest::newRow("download") << QByteArray("downloadfile\n0\n45000\n") << download << true << 45000;
    QTest::newRow("download tail") << QByteArray("downloadfile\n0\n45000\nABCDEF") << download << true << 45000;
    QTest::newRow("download tail of 253") << QByteArray("a\nb\n1\n") + QByteArray(253, 'z') << download << true << 1;
    QTest::newRow("download tail of 254") << QByteArray("a\nb\n1\n") + QByteArray(254, 'z') << download << false << 0;
    QTest::newRow("download without LF") << QByteArray("downloadfile\n0\n45000") << download << false << 0;
    QTest::newRow("download empty length") << QByteArray("downloadfile\n0\n\n") << download << false << 0;
    QTest::newRow("download zero") << QByteArray("downloadfile\n0\n0\n") << download << true << 0;
    QTest::newRow("download negative") << QByteArray("downloadfile\n0\n-1\n") << download << true << -1;
    QTest::newRow("download hex") << QByteArray("downloadfile\n0\n$10\n") << download << true << 16;
}

void TestProtocol::announcedlength()
{
    QFETCH(QByteArray, body);
    QFETCH(int, kind);
    QFETCH(bool, converts);
    QFETCH(int, length);

    const std::optional<qint64> result = protocol::announcedlength(body, ReplyKind(kind));
    QCOMPARE(result.has_value(), converts);
    if (converts)
        QCOMPARE(*result, length);
}

QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
