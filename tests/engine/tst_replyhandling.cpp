// SPDX-License-Identifier: GPL-3.0-or-later
// What each frame means in each state, without sockets: the table the run
// controller carries out.

#include "replyhandling.h"

#include <QTest>

using Kind = ReplyAction::Kind;
using State = tea800state;

// Checks the decision that turns a device frame into an action, by calling handlecommandreply()
// with a state, a frame body and sometimes a context, then comparing the returned kind, length and
// message. Three tables feed three tests: one for greetings, listings and downloads, one for
// upload answers, and one for frames that answer something other than what was asked. The first
// two run without learned habits; the third first teaches a DeviceHabits object from earlier
// answers, because the same frame can be accepted from one device and turned away from another.
// Each row builds its own input, so no state passes between rows.
Q_DECLARE_METATYPE(tea800state)

class TestReplyHandling : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs a private slot as a test and takes the slot of the same name plus _data as its
    // table, so a pair must be renamed together.
    void decides_data();
    void decides();
    void uploadAnswersInAnyWords_data();
    void uploadAnswersInAnyWords();
    void repliesAnswerWhatWasAsked_data();
    void repliesAnswerWhatWasAsked();
};

void TestReplyHandling::decides_data()
{
    // A column's type must be the one QFETCH names later. The state can be a column because its
    // metatype is declared above; the kind travels as an int and needs no such declaration.
    QTest::addColumn<tea800state>("state");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("length");
    // Compared as a substring, so a row may give only the telling part of a long message; an empty
    // text would match any message.
    QTest::addColumn<QString>("message"); // a text the message must contain

    QTest::newRow("first greeting") << State::ea800unconnected << QByteArray("EA800\nhello") << int(Kind::GreetingSeen) << 0LL << "";
    QTest::newRow("second greeting") << State::ea800connected1 << QByteArray("anything") << int(Kind::GreetingDone) << 0LL << "";
    QTest::newRow("greeting done, nothing asked") << State::ea800connected2 << QByteArray("x") << int(Kind::Unasked) << 0LL << "nothing is asked now";

    // The third line carries the length: "listfile", "0", "62" gives 62 bytes to receive. A blank
    // third line and a plain 0 both mean an empty listing, as the next two rows show.
    QTest::newRow("listfile with data") << State::ea800listfiles << QByteArray("listfile\n0\n62") << int(Kind::ReceiveListing) << 62LL << "";
    QTest::newRow("listfile empty") << State::ea800listfiles << QByteArray("listfile\n0\n") << int(Kind::ListingEmpty) << 0LL << "";
    QTest::newRow("listfile zero") << State::ea800listfiles << QByteArray("listfile\n0\n0") << int(Kind::ListingEmpty) << 0LL << "";
    QTest::newRow("listfile with a tail")
        << State::ea800listfiles << QByteArray("listfile\n0\n5\nXML") << int(Kind::ProtocolError) << 0LL
        << "Protocol error: the listing reply for folder 0 (/m/download/eTablet/var/ebook/) announces no length: \"listfile\\x0a0\\x0a5\\x0aXML\"";
    // Unlike the listfile answer above, which is a protocol error once anything follows its
    // length, an xmlfile answer may already carry data: 300 is still read as the length with "XML"
    // behind it.
    QTest::newRow("xmlfile with a tail") << State::ea800xmlfile << QByteArray("xmlfile\n2\n300\nXML") << int(Kind::ReceiveListing) << 300LL << "";
    // This frame names its request, so a length that is no number is a protocol error. The same
    // flaw in a frame that names no request gives ListingUnreadable further down.
    QTest::newRow("xmlfile words") << State::ea800xmlfile << QByteArray("xmlfile\n2\nmany") << int(Kind::ProtocolError) << 0LL << "announces no length";
    // An answer that names no request is read as one only on a length of its
    // own: nothing in it may make a folder count as empty.
    QTest::newRow("listing answer in other words, with a length")
        << State::ea800listfiles << QByteArray("LIST\nok\n62") << int(Kind::ReceiveListing) << 62LL << "";
    QTest::newRow("listing answer in other words, saying zero")
        << State::ea800xmlfile << QByteArray("LIST\nok\n0") << int(Kind::ListingEmpty) << 0LL << "";
    QTest::newRow("a frame with no length where a listing answer is awaited")
        << State::ea800listfiles << QByteArray("status\nok") << int(Kind::ListingUnreadable) << 0LL
        << "names no request and announces no length: \"status\\x0aok\"";
    QTest::newRow("a frame with words for a length where a listing answer is awaited")
        << State::ea800xmlfile << QByteArray("status\nbattery\nlow") << int(Kind::ListingUnreadable) << 0LL
        << "cannot be read";
    // The limit comes from decides(), which passes 1 << 20, that is 1048576. The 2000000000
    // announced here is above it, and the action's length stays 0 instead of repeating the
    // announced number.
    QTest::newRow("a listing longer than the run takes is no protocol breach")
        << State::ea800xmlfile << QByteArray("xmlfile\n2\n2000000000") << int(Kind::ListingTooLong) << 0LL
        << "more than the 1048576 bytes a listing may have (maxlisting); the run stops";

    // Three lines form the header and the file's bytes follow the third LF, so "ABCD" is content
    // and 45000 the length.
    QTest::newRow("download") << State::ea800getfile << QByteArray("downloadfile\n0\n45000\nABCD") << int(Kind::ReceiveFile) << 45000LL << "";
    QTest::newRow("download of nothing") << State::ea800getfile << QByteArray("downloadfile\n0\n0\n") << int(Kind::FileEmpty) << 0LL << "";
    QTest::newRow("download negative")
        << State::ea800getfile << QByteArray("downloadfile\n0\n-3\n") << int(Kind::ProtocolError) << 0LL
        << "Protocol error: the download reply for a.txt announces a negative length";
    // The LF ends the number. Without it the header is incomplete and 45000 is not accepted as a
    // length.
    QTest::newRow("download without LF after the length")
        << State::ea800getfile << QByteArray("downloadfile\n0\n45000") << int(Kind::ProtocolError) << 0LL << "announces no length";
    // The body holds a terminal escape sequence that would set a window title. The message must
    // spell its control bytes, and the LFs, as \x1b, \x07 and \x0a.
    QTest::newRow("control characters are shown, not sent to the log")
        << State::ea800getfile << QByteArray("a\nb\n\x1b]0;title\x07\n") << int(Kind::ProtocolError) << 0LL
        << "\"a\\x0ab\\x0a\\x1b]0;title\\x07\\x0a\"";

    // These two states follow an accepted answer, while its data is coming in; a command frame
    // then answers nothing, whatever the earlier request was.
    QTest::newRow("receiving a listing") << State::ea800listingfiles << QByteArray("late") << int(Kind::Unasked) << 0LL << "nothing is asked now";
    QTest::newRow("receiving a file") << State::ea800gettingfile << QByteArray("late") << int(Kind::Unasked) << 0LL << "nothing is asked now";
}

void TestReplyHandling::decides()
{
    QFETCH(tea800state, state);
    QFETCH(QByteArray, body);
    QFETCH(int, kind);
    QFETCH(qint64, length);
    QFETCH(QString, message);

    // The subject is what messages call the thing asked for, so the download rows expect "a.txt"
    // and the listing rows the folder text.
    const QString subject = state == State::ea800getfile ? QStringLiteral("a.txt")
                                                         : QStringLiteral("folder 0 (/m/download/eTablet/var/ebook/)");
    // The null pointer means no habits are known, so these rows depend on state and body alone.
    const ReplyAction action = handlecommandreply(state, body, ReplyContext{subject, 0, nullptr, 1 << 20});
    QCOMPARE(int(action.kind), kind);
    QCOMPARE(action.length, length);
    QVERIFY2(action.message.contains(message), qPrintable(action.message));
}

void TestReplyHandling::uploadAnswersInAnyWords_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("yes");
    // The frame's lines are joined with " | ", so "uploadfile\nstored\nABCD" becomes "uploadfile |
    // stored | ABCD".
    QTest::addColumn<QString>("words"); // as the log shows them

    QTest::newRow("our simulator's go-ahead and receipt") << QByteArray("uploadfile\nready") << true << "uploadfile | ready";
    QTest::newRow("our simulator's receipt") << QByteArray("uploadfile\nstored\nABCD") << true << "uploadfile | stored | ABCD";
    QTest::newRow("other words") << QByteArray("UPLOAD\ngo ahead, send it") << true << "UPLOAD | go ahead, send it";
    QTest::newRow("an empty frame") << QByteArray() << true << "";
    QTest::newRow("refused") << QByteArray("uploadfile\nrefused\nbad name") << false << "uploadfile | refused | bad name";
    QTest::newRow("failed") << QByteArray("uploadfile\nfailed\nmd5 mismatch") << false << "";
    // Refusing words count in either case and with punctuation behind them: "ERROR:" is a no here,
    // and "Busy" is one in the next row.
    QTest::newRow("ERROR in capitals") << QByteArray("ERROR: disk full") << false << "";
    QTest::newRow("busy") << QByteArray("upload\nDevice Busy") << false << "";
    QTest::newRow("denied") << QByteArray("access denied") << false << "";
    // Only whole words count: "errorless" starts with a refusing word and "unrefused" ends with
    // one, yet the answer is a yes.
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
    // One verdict maps to different actions by state: a yes starts the sending here and confirms
    // the storing below, a no refuses the upload here and fails it below.
    QCOMPARE(int(answer.kind), int(yes ? Kind::SendUpload : Kind::UploadRefused));
    const ReplyAction receipt = handlecommandreply(State::ea800uploadingfile, body);
    QCOMPARE(int(receipt.kind), int(yes ? Kind::UploadStored : Kind::UploadFailed));
    // Rows without words skip the exact text, but the last comparison still demands the same
    // message in both states.
    if (!words.isEmpty())
        QCOMPARE(receipt.message, words);
    QCOMPARE(answer.message, receipt.message);
}

// A frame is taken as the answer to a request only when nothing in it, or in
// what the device has shown in this run, says it answers something else.
void TestReplyHandling::repliesAnswerWhatWasAsked_data()
{
    QTest::addColumn<QByteArrayList>("learned"); // answers taken before: "word|folder|body"
    QTest::addColumn<tea800state>("state");
    QTest::addColumn<int>("folder");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("unasked"); // a text the reason must contain; "" when the frame is the answer

    const QByteArrayList none;
    // This device repeats the request's word and the folder. The xmlfile answer is the telling one
    // for folders, since it returns the 2 that was asked for.
    const QByteArrayList echoing{"listfile|0|listfile\n0\n62", "xmlfile|2|xmlfile\n2\n300\nXML",
                                 "downloadfile|0|downloadfile\n0\n5\nABCD"};
    // This device says "OK" and 0 even when folder 2 was asked for, so its second line cannot be
    // read as a folder.
    const QByteArrayList plain{"listfile|0|OK\n0\n62", "xmlfile|2|OK\n0\n300", "downloadfile|0|OK\n0\n5\n"};

    QTest::newRow("another request's word, whatever the device")
        << none << State::ea800getfile << 0 << QByteArray("xmlfile\n0\n300") << "it answers \"xmlfile\", not \"downloadfile\"";
    QTest::newRow("an unknown device's own words") << none << State::ea800getfile << 0
                                                   << QByteArray("status\nbattery\n80\n") << "";
    QTest::newRow("a status frame from a device that names its requests")
        << echoing << State::ea800getfile << 0 << QByteArray("status\nbattery\n80\n")
        << "it does not begin with \"downloadfile\"";
    QTest::newRow("a device that does not name its requests") << plain << State::ea800getfile << 0
                                                              << QByteArray("status\nbattery\n80\n") << "";
    QTest::newRow("naming listing requests says nothing of uploads")
        << echoing << State::ea800uploadfile << 6 << QByteArray("OK, send it") << "";
    // One listing answer that names its request is enough to expect the word in download answers
    // too, though the row above shows that it sets no expectation for uploads.
    QTest::newRow("naming the listing request tells of the download request")
        << QByteArrayList{"listfile|0|listfile\n0\n62"} << State::ea800getfile << 0
        << QByteArray("status\nbattery\n80\n") << "it does not begin with \"downloadfile\"";
    QTest::newRow("another folder from a device that names the folder")
        << echoing << State::ea800getfile << 5 << QByteArray("downloadfile\n4\n10\nABCD") << "it names folder 4, not 5";
    QTest::newRow("the asked folder") << echoing << State::ea800getfile << 5
                                      << QByteArray("downloadfile\n5\n10\nABCD") << "";
    // A 0 returned for folder 0 could as well be a fixed status, so the 4 here is not held against
    // the asked folder 5.
    QTest::newRow("folder 0 alone shows no habit")
        << QByteArrayList{"listfile|0|listfile\n0\n62"} << State::ea800getfile << 5
        << QByteArray("downloadfile\n4\n10\n") << "";
    QTest::newRow("a second line that is a status, not a folder")
        << plain << State::ea800getfile << 5 << QByteArray("OK\n0\n10\n") << "";
    // One extra byte before the expected word does not make the frame foreign, even from a device
    // known to name its requests.
    QTest::newRow("a stray byte in front of the word")
        << echoing << State::ea800getfile << 0 << QByteArray("xdownloadfile\n0\n5\nABCD") << "";
    // A device that named the request in its go-ahead may still word the receipt freely; only
    // another request's word, as in the next row, rules it out.
    QTest::newRow("a receipt in its own words")
        << QByteArrayList{"uploadfile|6|uploadfile\nready"} << State::ea800uploadingfile << 6
        << QByteArray("saved\n3 bytes") << "";
    QTest::newRow("a receipt that names another request")
        << QByteArrayList{"uploadfile|6|uploadfile\nready"} << State::ea800uploadingfile << 6
        << QByteArray("downloadfile\n0\n5\n") << "it answers \"downloadfile\"";
}

void TestReplyHandling::repliesAnswerWhatWasAsked()
{
    QFETCH(QByteArrayList, learned);
    QFETCH(tea800state, state);
    QFETCH(int, folder);
    QFETCH(QByteArray, body);
    QFETCH(QString, unasked);

    DeviceHabits habits;
    for (const QByteArray &answer : learned) {
        // The split expects exactly word, folder and body, so a learned body must not contain "|"
        // itself: anything after it would be dropped.
        const QByteArrayList parts = answer.split('|');
        habits.learn(parts[0], parts[1].toInt(), parts[2]);
    }
    const ReplyAction action = handlecommandreply(state, body, ReplyContext{QStringLiteral("a.txt"), folder, &habits});
    // An accepted frame is only required not to be Unasked; which action it leads to is left to
    // the other tables.
    if (unasked.isEmpty()) {
        QVERIFY2(action.kind != Kind::Unasked, qPrintable(action.message));
    } else {
        QCOMPARE(int(action.kind), int(Kind::Unasked));
        QVERIFY2(action.message.contains(unasked), qPrintable(action.message));
    }
}

// No application object is created, which suffices because the tests make plain function calls and
// need no event loop.
QTEST_APPLESS_MAIN(TestReplyHandling)
#include "tst_replyhandling.moc"
