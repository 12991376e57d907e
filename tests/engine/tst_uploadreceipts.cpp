// SPDX-License-Identifier: GPL-3.0-or-later
// Which upload a frame of the device belongs to, in scripted conversations:
// no sockets, no timers; the run controller carries out the verdicts.

#include "uploadreceipts.h"

#include <QTest>

using Kind = UploadReceipts::Verdict::Kind;
using namespace std::chrono_literals;

namespace {

// Gives the words the scripts use for verdicts; a word changed here must change in every script
// too.
QString kindname(Kind kind)
{
    switch (kind) {
    case Kind::GoAhead: return QStringLiteral("go");
    case Kind::Refused: return QStringLiteral("refused");
    case Kind::Hold: return QStringLiteral("hold");
    case Kind::Stored: return QStringLiteral("stored");
    case Kind::Failed: return QStringLiteral("failed");
    case Kind::Unread: return QStringLiteral("unread");
    case Kind::Late: return QStringLiteral("late");
    }
    // Reached only by a value outside the listed kinds. The empty text then matches no verdict a
    // script names.
    return {};
}

// A verdict as the script writes it: "go", "late:a.mp3", "go+late:a.mp3" (a
// go-ahead that shows the frame held before it was a late receipt for a.mp3).
QString written(const UploadReceipts::Verdict &verdict)
{
    // The two forms differ in which frame was late: "late:a.mp3" means the frame just given,
    // "+late:a.mp3" the one held before it. In both, the name comes from earlier; the late field
    // only decides whether the suffix appears.
    QString text = kindname(verdict.kind);
    if (verdict.kind == Kind::Late)
        text += QLatin1Char(':') + verdict.earlier;
    if (!verdict.late.isEmpty())
        text += QStringLiteral("+late:") + verdict.earlier;
    return text;
}

// Both are 32 characters long, like an MD5 in hex, and they differ, so a digest in a receipt can
// tell a.mp3 from b.mp3.
const QByteArray a = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
const QByteArray b = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";

} // namespace

// The calls follow a conversation: startrun() once, then for each upload asked(), answer() for the
// frames before the go-ahead, and receipt() or unconfirmed() for its end. heldanswer() settles a
// frame that answer() put on hold.
class TestUploadReceipts : public QObject
{
    Q_OBJECT

private slots:
    void conversations_data();
    void conversations();
    void waitsShortenOnceADeviceHasNotConfirmed();
};

void TestUploadReceipts::conversations_data()
{
    // Each step: "ask NAME" (b.mp3 has digest b, others a), "answer FRAME",
    // "receipt FRAME", "held" (the short wait after a held frame passed),
    // "unconfirmed" (the receipt's wait passed); then " => " and the verdict.
    QTest::addColumn<QStringList>("script");

    // The plain case: each receipt carries the digest of the upload just sent, so no frame is ever
    // in doubt.
    QTest::newRow("our simulator, confirmed")
        << QStringList{QStringLiteral("ask a.mp3"), QStringLiteral("answer uploadfile|ready => go"),
                       QStringLiteral("receipt uploadfile|stored|") + QString::fromLatin1(a)
                           + QStringLiteral(" => stored"),
                       QStringLiteral("ask b.mp3"), QStringLiteral("answer uploadfile|ready => go"),
                       QStringLiteral("receipt uploadfile|stored|") + QString::fromLatin1(b)
                           + QStringLiteral(" => stored")};
    // A refused upload owes no receipt, so the go-ahead for b.mp3 is taken at once. "write error"
    // in place of a receipt counts as a failure without a digest.
    QTest::newRow("refused and failed in any words")
        << QStringList{QStringLiteral("ask a.mp3"), QStringLiteral("answer UPLOAD|refused: bad name => refused"),
                       QStringLiteral("ask b.mp3"), QStringLiteral("answer UPLOAD|go => go"),
                       QStringLiteral("receipt UPLOAD|write error => failed")};
    // After a missing receipt the next frame could be that receipt coming late. Here it repeats
    // the words of the earlier go-ahead, "go", so it is taken as one without being held.
    QTest::newRow("a device that never confirms: later answers are taken at once")
        << QStringList{QStringLiteral("ask a.mp3"), QStringLiteral("answer UPLOAD|go => go"),
                       QStringLiteral("unconfirmed"), QStringLiteral("ask b.mp3"),
                       QStringLiteral("answer UPLOAD|go => go"), QStringLiteral("unconfirmed")};
    // The receipt of a.mp3 comes after its wait, in front of b.mp3's go-ahead:
    // it must neither pass for b.mp3's go-ahead nor let that go-ahead pass for
    // b.mp3's receipt.
    QTest::newRow("a late receipt in front of the next go-ahead")
        << QStringList{QStringLiteral("ask a.mp3"), QStringLiteral("answer UPLOAD|go ahead => go"),
                       QStringLiteral("unconfirmed"), QStringLiteral("ask b.mp3"),
                       QStringLiteral("answer UPLOAD|saved|3 bytes => hold"),
                       QStringLiteral("answer UPLOAD|go ahead => go+late:a.mp3"),
                       QStringLiteral("receipt UPLOAD|saved|") + QString::fromLatin1(b) + QStringLiteral(" => stored")};
    // The digest alone tells whose receipt this is, so there is no hold: the frame is late for
    // a.mp3 at once, and b.mp3 goes on waiting for its own answer.
    QTest::newRow("a late receipt naming its upload's digest")
        << QStringList{QStringLiteral("ask a.mp3"), QStringLiteral("answer uploadfile|ready => go"),
                       QStringLiteral("unconfirmed"), QStringLiteral("ask b.mp3"),
                       QStringLiteral("answer uploadfile|stored|") + QString::fromLatin1(a)
                           + QStringLiteral(" => late:a.mp3"),
                       QStringLiteral("answer uploadfile|ready => go"),
                       QStringLiteral("receipt uploadfile|stored|") + QString::fromLatin1(b)
                           + QStringLiteral(" => stored")};
    // The receipt for a.mp3 had already come, so this is a second one. Its digest keeps it from
    // confirming b.mp3, which is still waiting for its own when the script ends.
    QTest::newRow("a late receipt during the next upload's receipt wait")
        << QStringList{QStringLiteral("ask a.mp3"), QStringLiteral("answer uploadfile|ready => go"),
                       QStringLiteral("receipt uploadfile|stored|") + QString::fromLatin1(a)
                           + QStringLiteral(" => stored"),
                       QStringLiteral("ask b.mp3"), QStringLiteral("answer uploadfile|ready => go"),
                       QStringLiteral("receipt uploadfile|stored|") + QString::fromLatin1(a)
                           + QStringLiteral(" => late:a.mp3")};
    // "go, b.mp3" is not the wording of the earlier go-ahead, "go", so it might be the late
    // receipt for a.mp3. As no second frame follows within the short wait, it must have been the
    // answer to b.mp3.
    QTest::newRow("a held frame alone was the answer: a go-ahead in other words")
        << QStringList{QStringLiteral("ask a.mp3"), QStringLiteral("answer UPLOAD|go => go"),
                       QStringLiteral("unconfirmed"), QStringLiteral("ask b.mp3"),
                       QStringLiteral("answer UPLOAD|go, b.mp3 => hold"), QStringLiteral("held => go")};
    // The same doubt with other words: once the wait has passed, "busy" is read as the answer to
    // b.mp3, and as an answer it is a refusal.
    QTest::newRow("a held frame alone was the answer: a refusal")
        << QStringList{QStringLiteral("ask a.mp3"), QStringLiteral("answer UPLOAD|go => go"),
                       QStringLiteral("unconfirmed"), QStringLiteral("ask b.mp3"),
                       QStringLiteral("answer UPLOAD|busy => hold"), QStringLiteral("held => refused")};
    // "failed" could be a refusal of b.mp3 or the late end of a.mp3. The go-ahead right behind it
    // settles that: b.mp3 was not refused, so the failure belongs to a.mp3.
    QTest::newRow("a late failure in front of the next go-ahead")
        << QStringList{QStringLiteral("ask a.mp3"), QStringLiteral("answer UPLOAD|go => go"),
                       QStringLiteral("unconfirmed"), QStringLiteral("ask b.mp3"),
                       QStringLiteral("answer UPLOAD|failed => hold"),
                       QStringLiteral("answer UPLOAD|go => go+late:a.mp3")};
    // The last step is the point: "go, c" is new wording, which would be held while a receipt is
    // still in doubt. The timely receipt for b.mp3 ended that, so it is a go-ahead at once.
    QTest::newRow("a receipt that comes in time ends the doubt")
        << QStringList{QStringLiteral("ask a.mp3"), QStringLiteral("answer UPLOAD|go => go"),
                       QStringLiteral("unconfirmed"), QStringLiteral("ask b.mp3"),
                       QStringLiteral("answer UPLOAD|saved => hold"),
                       QStringLiteral("answer UPLOAD|go => go+late:a.mp3"),
                       QStringLiteral("receipt UPLOAD|saved|") + QString::fromLatin1(b) + QStringLiteral(" => stored"),
                       QStringLiteral("ask c.mp3"), QStringLiteral("answer UPLOAD|go, c => go")};
    // A receipt says yes only with the upload's own digest, or in the words
    // the device's receipts with a digest used.
    QTest::newRow("positive words learned from a receipt with the digest")
        << QStringList{QStringLiteral("ask a.mp3"), QStringLiteral("answer uploadfile|ready => go"),
                       QStringLiteral("receipt uploadfile|stored|") + QString::fromLatin1(a)
                           + QStringLiteral(" => stored"),
                       QStringLiteral("ask b.mp3"), QStringLiteral("answer uploadfile|ready => go"),
                       QStringLiteral("receipt uploadfile|stored => stored"), QStringLiteral("ask c.mp3"),
                       QStringLiteral("answer uploadfile|ready => go"),
                       QStringLiteral("receipt uploadfile|kept somewhere => unread")};
    // The same frame, "stored" without a digest, is a confirmation in the row above, where an
    // earlier receipt had paired the word with a digest. Here nothing has, so it stays unread.
    QTest::newRow("no digest ever: nothing is confirmed on words alone")
        << QStringList{QStringLiteral("ask a.mp3"), QStringLiteral("answer uploadfile|ready => go"),
                       QStringLiteral("receipt uploadfile|stored => unread")};
    // Unknown words give unread, not failed, since they prove neither outcome. "not stored"
    // contains "stored", so a mere search for that word would wrongly confirm the upload.
    QTest::newRow("negative words the tool does not know")
        << QStringList{QStringLiteral("ask a.mp3"), QStringLiteral("answer UPLOAD|go => go"),
                       QStringLiteral("receipt UPLOAD|discarded|checksum differs => unread"),
                       QStringLiteral("ask b.mp3"), QStringLiteral("answer UPLOAD|go => go"),
                       QStringLiteral("receipt UPLOAD|rejected => unread"), QStringLiteral("ask c.mp3"),
                       QStringLiteral("answer UPLOAD|go => go"), QStringLiteral("receipt UPLOAD|not stored => unread")};
    // This digest belongs neither to a.mp3 nor to an earlier upload, so the receipt is neither
    // stored nor late, although it says "stored".
    QTest::newRow("a digest of something never sent confirms nothing")
        << QStringList{QStringLiteral("ask a.mp3"), QStringLiteral("answer uploadfile|ready => go"),
                       QStringLiteral("receipt uploadfile|stored|0123456789ABCDEF0123456789ABCDEF => unread")};
    // A digest tells which upload a receipt is about, not how it ended, so the words still have to
    // be read before the upload counts as stored.
    QTest::newRow("the upload's own digest in a no is a failure")
        << QStringList{QStringLiteral("ask a.mp3"), QStringLiteral("answer uploadfile|ready => go"),
                       QStringLiteral("receipt uploadfile|failed|") + QString::fromLatin1(a)
                           + QStringLiteral(" => failed")};
}

// Plays one script against a single UploadReceipts, so what earlier steps taught it, such as known
// wordings and missing receipts, bears on later ones.
void TestUploadReceipts::conversations()
{
    QFETCH(QStringList, script);

    UploadReceipts receipts;
    receipts.startrun();
    for (const QString &step : std::as_const(script)) {
        // "answer UPLOAD|saved|3 bytes => hold" gives the verb "answer", the frame "UPLOAD",
        // "saved" and "3 bytes" on three lines, and the expected "hold". A step without an arrow
        // leaves the expected text empty.
        const QString action = step.section(QStringLiteral(" => "), 0, 0);
        const QString expected = step.section(QStringLiteral(" => "), 1);
        const QString verb = action.section(QLatin1Char(' '), 0, 0);
        // Takes everything after the first space, so spaces inside the frame survive. The scripts
        // write "|" where the frame has a line break.
        const QByteArray frame = action.section(QLatin1Char(' '), 1).toUtf8().replace('|', '\n');
        // Stays empty for "ask" and "unconfirmed", which only tell the object something and bring
        // no verdict.
        std::optional<UploadReceipts::Verdict> verdict;
        if (verb == QLatin1String("ask"))
            receipts.asked(QString::fromUtf8(frame), frame == "b.mp3" ? b : a);
        else if (verb == QLatin1String("answer"))
            verdict = receipts.answer(frame);
        else if (verb == QLatin1String("receipt"))
            verdict = receipts.receipt(frame);
        else if (verb == QLatin1String("held"))
            verdict = receipts.heldanswer();
        else if (verb == QLatin1String("unconfirmed"))
            receipts.unconfirmed();
        else
            QFAIL(qPrintable(QStringLiteral("unknown step: ") + step));
        // A script cannot be wrong unnoticed: a verdict it does not name fails the comparison, and
        // an expectation on a step without a verdict fails the other branch.
        if (verdict)
            QCOMPARE(written(*verdict), expected);
        else
            QVERIFY2(expected.isEmpty(), qPrintable(step));
    }
}

void TestUploadReceipts::waitsShortenOnceADeviceHasNotConfirmed()
{
    UploadReceipts receipts;
    receipts.startrun();
    // Nothing has gone unconfirmed yet, so the round trip of 2 ms plays no part and the whole
    // grace applies.
    QCOMPARE(receipts.receiptwait(5000ms, 2ms), 5000ms);
    receipts.asked(QStringLiteral("a.mp3"), a);
    QCOMPARE(receipts.answer("UPLOAD\ngo").kind, Kind::GoAhead);
    receipts.unconfirmed();
    // A device that let one receipt go past the grace costs no grace per file
    // after it, only a few of its round trips, within bounds.
    QCOMPARE(receipts.receiptwait(5000ms, 2ms), 8ms);
    // The 8 ms above are four round trips of 2 ms. Four times nothing would leave no wait at all,
    // so a lower bound of 5 ms holds here.
    QCOMPARE(receipts.receiptwait(5000ms, 0ms), 5ms);
    // Four round trips would be 3600 ms; the upper bound cuts them to 200 ms.
    QCOMPARE(receipts.receiptwait(5000ms, 900ms), 200ms);
    // The wait after a held frame is checked only against a ceiling, well below the grace of 5000
    // ms.
    QVERIFY(receipts.holdwait(5000ms) < 1000ms);
    // A grace shorter than the short wait stays the limit.
    QCOMPARE(receipts.receiptwait(3ms, 2ms), 3ms);

    // A device that confirms the next upload after all gets the whole grace again.
    receipts.asked(QStringLiteral("b.mp3"), b);
    // The doubt left by a.mp3 is still there, but the frame repeats the known "go", so it is not
    // held.
    QCOMPARE(receipts.answer("UPLOAD\ngo").kind, Kind::GoAhead);
    // The digest of b.mp3 makes this a sure confirmation, and that is what brings the whole grace
    // back.
    QCOMPARE(receipts.receipt("UPLOAD\nstored\n" + b).kind, Kind::Stored);
    QCOMPARE(receipts.receiptwait(5000ms, 2ms), 5000ms);

    // A new run starts with the whole grace again.
    receipts.asked(QStringLiteral("c.mp3"), a);
    // Puts the object in doubt again; otherwise the check below would pass even if startrun()
    // reset nothing.
    receipts.unconfirmed();
    receipts.startrun();
    QCOMPARE(receipts.receiptwait(5000ms, 2ms), 5000ms);
}

// No application object is needed, because the tests only call functions and pass the waits as
// plain values, with no event loop.
QTEST_APPLESS_MAIN(TestUploadReceipts)
#include "tst_uploadreceipts.moc"
