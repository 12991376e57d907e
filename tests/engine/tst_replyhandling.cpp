// What each frame means in each state, without sockets: the table the run
// controller carries out.

#include "replyhandling.h"

#include <QTest>

using Kind = ReplyAction::Kind;
using State = tea800state;

Q_DECLARE_METATYPE(tea800state)

class TestReplyHandling : public QObject
{
    Q_OBJECT

private slots:
    void decides_data();
    void decides();
    void uploadAnswersInAnyWords_data();
    void uploadAnswersInAnyWords();
};

void TestReplyHandling::decides_data()
{
    QTest::addColumn<tea800state>("state");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QString>("message"); // a text the message must contain

    QTest::newRow("first greeting") << State::ea800unconnected << QByteArray("EA800\nhello") << int(Kind::GreetingSeen) << 0LL << "";
    QTest::newRow("second greeting") << State::ea800connected1 << QByteArray("anything") << int(Kind::GreetingDone) << 0LL << "";
    QTest::newRow("greeting done, nothing asked") << State::ea800connected2 << QByteArray("x") << int(Kind::Ignore) << 0LL << "";

    QTest::newRow("listfile with data") << State::ea800listfiles << QByteArray("listfile\n0\n62") << int(Kind::ReceiveListing) << 62LL << "";
    QTest::newRow("listfile empty") << State::ea800listfiles << QByteArray("listfile\n0\n") << int(Kind::ListingEmpty) << 0LL << "";
    QTest::newRow("listfile zero") << State::ea800listfiles << QByteArray("listfile\n0\n0") << int(Kind::ListingEmpty) << 0LL << "";
    QTest::newRow("listfile with a tail")
        << State::ea800listfiles << QByteArray("listfile\n0\n5\nXML") << int(Kind::ProtocolError) << 0LL
        << "Protocol error: the listing reply for folder 0 (/m/download/eTablet/var/ebook/) announces no length: \"listfile\\x0a0\\x0a5\\x0aXML\"";
    QTest::newRow("xmlfile with a tail") << State::ea800xmlfile << QByteArray("xmlfile\n2\n300\nXML") << int(Kind::ReceiveListing) << 300LL << "";
    QTest::newRow("xmlfile words") << State::ea800xmlfile << QByteArray("xmlfile\n2\nmany") << int(Kind::ProtocolError) << 0LL << "announces no length";

    QTest::newRow("download") << State::ea800getfile << QByteArray("downloadfile\n0\n45000\nABCD") << int(Kind::ReceiveFile) << 45000LL << "";
    QTest::newRow("download of nothing") << State::ea800getfile << QByteArray("downloadfile\n0\n0\n") << int(Kind::FileEmpty) << 0LL << "";
    QTest::newRow("download negative")
        << State::ea800getfile << QByteArray("downloadfile\n0\n-3\n") << int(Kind::ProtocolError) << 0LL
        << "Protocol error: the download reply for a.txt announces a negative length";
    QTest::newRow("download without LF after the length")
        << State::ea800getfile << QByteArray("downloadfile\n0\n45000") << int(Kind::ProtocolError) << 0LL << "announces no length";
    QTest::newRow("control characters are shown, not sent to the log")
        << State::ea800getfile << QByteArray("a\nb\n\x1b]0;title\x07\n") << int(Kind::ProtocolError) << 0LL
        << "\"a\\x0ab\\x0a\\x1b]0;title\\x07\\x0a\"";

    QTest::newRow("receiving a listing") << State::ea800listingfiles << QByteArray("late") << int(Kind::Ignore) << 0LL << "";
    QTest::newRow("receiving a file") << State::ea800gettingfile << QByteArray("late") << int(Kind::Ignore) << 0LL << "";
}

void TestReplyHandling::decides()
{
    QFETCH(tea800state, state);
    QFETCH(QByteArray, body);
    QFETCH(int, kind);
    QFETCH(qint64, length);
    QFETCH(QString, message);

    const QString subject = state == State::ea800getfile ? QStringLiteral("a.txt")
                                                         : QStringLiteral("folder 0 (/m/download/eTablet/var/ebook/)");
    const ReplyAction action = handlecommandreply(state, body, ReplyContext{subject, 0, nullptr});
    QCOMPARE(int(action.kind), kind);
    QCOMPARE(action.length, length);
    QVERIFY2(action.message.contains(message), qPrintable(action.message));
}

void TestReplyHandling::uploadAnswersInAnyWords_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("words"); // as the log shows them

    QTest::newRow("our simulator's go-ahead and receipt") << QByteArray("uploadfile\nready") << true << "uploadfile | ready";
    QTest::newRow("our simulator's receipt") << QByteArray("uploadfile\nstored\nABCD") << true << "uploadfile | stored | ABCD";
    QTest::newRow("other words") << QByteArray("UPLOAD\ngo ahead, send it") << true << "UPLOAD | go ahead, send it";
    QTest::newRow("an empty frame") << QByteArray() << true << "";
    QTest::newRow("refused") << QByteArray("uploadfile\nrefused\nbad name") << false << "uploadfile | refused | bad name";
    QTest::newRow("failed") << QByteArray("uploadfile\nfailed\nmd5 mismatch") << false << "";
    QTest::newRow("ERROR in capitals") << QByteArray("ERROR: disk full") << false << "";
    QTest::newRow("busy") << QByteArray("upload\nDevice Busy") << false << "";
    QTest::newRow("denied") << QByteArray("access denied") << false << "";
    QTest::newRow("a no-word inside a longer word is not a no") << QByteArray("uploadfile\nerrorless, unrefused") << true << "";
    QTest::newRow("control characters are made visible") << QByteArray("ok\x1b[2J") << true << "ok\\x1b[2J";
}

void TestReplyHandling::uploadAnswersInAnyWords()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, yes);
    QFETCH(QString, words);

    // The same words mean the same in answer to the request and after the last byte.
    const ReplyAction answer = handlecommandreply(State::ea800uploadfile, body);
    QCOMPARE(int(answer.kind), int(yes ? Kind::SendUpload : Kind::UploadRefused));
    const ReplyAction receipt = handlecommandreply(State::ea800uploadingfile, body);
    QCOMPARE(int(receipt.kind), int(yes ? Kind::UploadStored : Kind::UploadFailed));
    if (!words.isEmpty())
        QCOMPARE(receipt.message, words);
    QCOMPARE(answer.message, receipt.message);
}

QTEST_APPLESS_MAIN(TestReplyHandling)
#include "tst_replyhandling.moc"
