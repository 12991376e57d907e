// What a download's digest check means over a run: fetched once more on a
// mismatch, mirrored unchecked only when the device's field is shown not to
// be a digest at all, failed otherwise.

#include "digestpolicy.h"

#include <QTest>

using Verdict = DigestPolicy::Verdict;

namespace {

const QByteArray given = "0123456789ABCDEF0123456789ABCDEF";
const QByteArray received = "FEDCBA9876543210FEDCBA9876543210";
const QByteArray other = "00000000000000000000000000000000";

} // namespace

class TestDigestPolicy : public QObject
{
    Q_OBJECT

private slots:
    void mismatchOnceIsFetchedAgain();
    void sameMismatchTwiceFromADeviceWithoutDigests();
    void sameMismatchTwiceFromADeviceWhoseDigestsHeld();
    void differentBytesTwiceFail();
};

void TestDigestPolicy::mismatchOnceIsFetchedAgain()
{
    DigestPolicy policy;
    QCOMPARE(policy.tocheck(given), std::optional<QByteArray>(given));
    QCOMPARE(policy.acceptedonrefetch(given), QByteArray());
    QCOMPARE(policy.mismatched(given, received), Verdict::Refetch);
    // The second fetch has the device's digest: stored, and the device is known to give true digests.
    QCOMPARE(policy.verified(), Verdict::Store);
    policy.filedone();
    QCOMPARE(policy.tocheck(given), std::optional<QByteArray>(given));
}

void TestDigestPolicy::sameMismatchTwiceFromADeviceWithoutDigests()
{
    DigestPolicy policy;
    QCOMPARE(policy.mismatched(given, received), Verdict::Refetch);
    // The same bytes again, with the same field: they are taken, with one warning for the run.
    QCOMPARE(policy.acceptedonrefetch(given), received);
    QVERIFY(policy.acceptedunverified());
    policy.filedone();
    QVERIFY(!policy.checking());
    QCOMPARE(policy.tocheck(given), std::nullopt);
    QVERIFY(!policy.acceptedunverified());
    // A new run checks again.
    policy.startrun();
    QVERIFY(policy.checking());
}

void TestDigestPolicy::sameMismatchTwiceFromADeviceWhoseDigestsHeld()
{
    DigestPolicy policy;
    QCOMPARE(policy.verified(), Verdict::Store);
    policy.filedone();
    QCOMPARE(policy.mismatched(given, received), Verdict::Refetch);
    // This device gives true digests: the same mismatch twice is a failed file, not a device habit.
    QCOMPARE(policy.acceptedonrefetch(given), QByteArray());
    QCOMPARE(policy.mismatched(given, received), Verdict::Fail);
    policy.filedone();
    QVERIFY(policy.checking());
}

void TestDigestPolicy::differentBytesTwiceFail()
{
    DigestPolicy policy;
    QCOMPARE(policy.mismatched(given, received), Verdict::Refetch);
    // Another field the second time: nothing is taken unchecked.
    QCOMPARE(policy.acceptedonrefetch(other), QByteArray());
    QCOMPARE(policy.mismatched(other, received), Verdict::Fail);
    policy.filedone();
    // The next file starts afresh.
    QCOMPARE(policy.mismatched(given, other), Verdict::Refetch);
}

QTEST_APPLESS_MAIN(TestDigestPolicy)
#include "tst_digestpolicy.moc"
