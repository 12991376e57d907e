// SPDX-License-Identifier: GPL-3.0-or-later
// What one fetch of a file is worth, over its fetches and over the run: the
// device's digest field is taken for an MD5 only on evidence, a transfer with
// bytes around it is fetched again, and where nothing is conclusive the file
// is stored as a plain client would store it and named unverified.

#include "fetchpolicy.h"

#include <QTest>

using Verdict = FetchPolicy::Verdict;

Q_DECLARE_METATYPE(DigestEvidence)

namespace {

// Digests stand for bytes: A and B are two contents, F1 and F2 fields that are neither's MD5.
const QByteArray A = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
const QByteArray B = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";
const QByteArray F1 = "11111111111111111111111111111111";
const QByteArray F2 = "22222222222222222222222222222222";

// One fetch as the table writes it: "received/field" ("A/A" matches, "A/F1"
// misses, "A/-" has no field); a trailing "!" marks doubtful edges, "~" an
// announced length that is not the listed one, "short" bytes fewer than listed.
FetchPolicy::Fetch fetchof(QString text)
{
    FetchPolicy::Fetch fetch;
    if (text.endsWith(QLatin1Char('~'))) {
        fetch.lengthdiffers = true;
        text.chop(1);
    }
    if (text.endsWith(QLatin1Char('!'))) {
        fetch.cleanedges = false;
        text.chop(1);
    }
    if (text == QLatin1String("short")) {
        fetch.failure = QStringLiteral("the device sent 0 of the 56 bytes listed");
        fetch.shortoflisted = true;
        return fetch;
    }
    if (text == QLatin1String("unwritable")) {
        fetch.failure = QStringLiteral("cannot write it: No space left on device");
        return fetch;
    }
    const auto digestof = [](const QString &name) -> QByteArray {
        if (name == QLatin1String("A"))
            return A;
        if (name == QLatin1String("B"))
            return B;
        if (name == QLatin1String("F1"))
            return F1;
        return F2;
    };
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.value(1) != QLatin1String("-")) {
        fetch.field = digestof(parts.value(1));
        fetch.received = digestof(parts.value(0));
    }
    return fetch;
}

QString kindname(Verdict::Kind kind)
{
    switch (kind) {
    case Verdict::StoreVerified: return QStringLiteral("verified");
    case Verdict::StoreUnchecked: return QStringLiteral("unchecked");
    case Verdict::StoreUnverified: return QStringLiteral("unverified");
    case Verdict::Refetch: return QStringLiteral("refetch");
    case Verdict::Fail: return QStringLiteral("fail");
    }
    return {};
}

} // namespace

class TestFetchPolicy : public QObject
{
    Q_OBJECT

private slots:
    void verdicts_data();
    void verdicts();
    void doubtfulEdgesWaitLongerEachTime();
    void evidenceIsNewsOnce();
};

void TestFetchPolicy::verdicts_data()
{
    // Each file is a list of fetches separated by spaces; files by "|". The
    // verdicts are those of each fetch, in order.
    QTest::addColumn<DigestEvidence>("known");
    QTest::addColumn<QString>("fetches");
    QTest::addColumn<QString>("verdicts");
    QTest::addColumn<DigestEvidence>("after");

    const auto unknown = DigestEvidence::Unknown;
    const auto digest = DigestEvidence::IsDigest;
    const auto nodigest = DigestEvidence::NotDigest;

    QTest::newRow("a match is evidence") << unknown << "A/A" << "verified" << digest;
    QTest::newRow("no field: nothing to check") << unknown << "A/-" << "unchecked" << unknown;
    QTest::newRow("a mismatch is fetched once more, then matches") << unknown << "B/A A/A" << "refetch verified" << digest;
    // A device that spoils a file the same way each time, before it has given
    // a true digest, cannot be told from one whose field is something else.
    QTest::newRow("the same mismatch twice, no evidence: unverified")
        << unknown << "B/A B/A" << "refetch unverified" << unknown;
    QTest::newRow("the same mismatch twice from a device known to give digests: fails")
        << digest << "B/A B/A" << "refetch fail" << digest;
    QTest::newRow("the same mismatch twice, after a file of this run matched: fails")
        << unknown << "A/A | B/A B/A" << "verified | refetch fail" << digest;
    // An MD5 cannot change while the bytes stay.
    QTest::newRow("a field that changes with the same bytes is no digest")
        << unknown << "A/F1 A/F2 | B/F1" << "refetch unchecked | unchecked" << nodigest;
    QTest::newRow("a changing field from a device known to give digests fails the file")
        << digest << "A/F1 A/F2" << "refetch fail" << digest;
    QTest::newRow("known to be no digest: never checked") << nodigest << "A/F1 | B/F2" << "unchecked | unchecked"
                                                          << nodigest;
    QTest::newRow("known to be no digest, yet a file matches: it is one")
        << nodigest << "A/A | B/A" << "verified | refetch" << digest;
    QTest::newRow("different bytes twice, neither matching") << unknown << "A/F1 B/F1" << "refetch fail" << unknown;
    // Bytes around a transfer make it doubtful, however its bytes look.
    QTest::newRow("doubtful edges, then clean") << unknown << "A/-! A/-" << "refetch unchecked" << unknown;
    QTest::newRow("doubtful edges with a matching digest are kept") << unknown << "A/A!" << "verified" << digest;
    QTest::newRow("doubtful edges never clean") << unknown << "A/-! A/-! A/-! A/-! A/-!"
                                                << "refetch refetch refetch refetch fail" << unknown;
    // A mismatch on a doubtful fetch is no evidence of the field: the next clean fetch decides.
    QTest::newRow("doubtful mismatch, then a clean one that matches")
        << unknown << "B/A! A/A" << "refetch verified" << digest;
    QTest::newRow("doubtful mismatch, then the same mismatch twice clean")
        << unknown << "B/A! B/A B/A" << "refetch refetch unverified" << unknown;
    // Another length than listed may be an answer meant for another request: asked once more.
    QTest::newRow("another length than listed, the first time") << unknown << "A/-~ A/-~" << "refetch unchecked"
                                                                << unknown;
    QTest::newRow("another length than listed, with a matching digest") << unknown << "A/A~" << "verified" << digest;
    QTest::newRow("fewer bytes than listed, of another length: asked once more") << unknown << "short~ short~"
                                                                                 << "refetch fail" << unknown;
    QTest::newRow("fewer bytes than listed, as announced") << unknown << "short" << "fail" << unknown;
    QTest::newRow("a local fault is not fetched again") << unknown << "unwritable~" << "fail" << unknown;
    QTest::newRow("each file starts afresh") << unknown << "A/-! A/- | A/-! A/-" << "refetch unchecked | refetch unchecked"
                                             << unknown;
}

void TestFetchPolicy::verdicts()
{
    QFETCH(DigestEvidence, known);
    QFETCH(QString, fetches);
    QFETCH(QString, verdicts);
    QFETCH(DigestEvidence, after);

    FetchPolicy policy;
    policy.startrun(known);
    QStringList got;
    const QStringList files = fetches.split(QStringLiteral(" | "));
    for (const QString &file : files) {
        QStringList verdictsoffile;
        for (const QString &fetch : file.split(QLatin1Char(' ')))
            verdictsoffile << kindname(policy.judge(fetchof(fetch)).kind);
        got << verdictsoffile.join(QLatin1Char(' '));
        policy.filedone();
    }
    QCOMPARE(got.join(QStringLiteral(" | ")), verdicts);
    QCOMPARE(policy.evidence(), after);
    QCOMPARE(policy.learned(), after != known);
}

void TestFetchPolicy::doubtfulEdgesWaitLongerEachTime()
{
    FetchPolicy policy;
    policy.startrun(DigestEvidence::Unknown);
    QList<int> quiet;
    Verdict verdict;
    while ((verdict = policy.judge(fetchof(QStringLiteral("A/-!")))).kind == Verdict::Refetch)
        quiet << verdict.quiet;
    QCOMPARE(quiet, (QList<int>{1, 4, 16, 64}));
    QCOMPARE(verdict.kind, Verdict::Fail);
    QVERIFY2(verdict.reason.contains(QLatin1String("whose bytes they are cannot be told")), qPrintable(verdict.reason));
    // A mismatch alone asks for one quiet moment.
    policy.filedone();
    QCOMPARE(policy.judge(fetchof(QStringLiteral("B/A"))).quiet, 1);
}

void TestFetchPolicy::evidenceIsNewsOnce()
{
    FetchPolicy policy;
    policy.startrun(DigestEvidence::Unknown);
    policy.judge(fetchof(QStringLiteral("A/F1")));
    policy.judge(fetchof(QStringLiteral("A/F2")));
    QVERIFY(policy.takenotdigestnews());
    QVERIFY(!policy.takenotdigestnews());
    policy.filedone();
    policy.judge(fetchof(QStringLiteral("A/A")));
    QVERIFY(policy.takeprovennews());
    QVERIFY(!policy.takeprovennews());
    policy.filedone();
    // Proven once, a second match is no news.
    policy.judge(fetchof(QStringLiteral("B/B")));
    QVERIFY(!policy.takeprovennews());

    // What earlier runs learned is no news to this one.
    policy.startrun(DigestEvidence::IsDigest);
    policy.judge(fetchof(QStringLiteral("A/A")));
    QVERIFY(!policy.takeprovennews());
    QVERIFY(!policy.learned());
}

QTEST_APPLESS_MAIN(TestFetchPolicy)
#include "tst_fetchpolicy.moc"
