// SPDX-License-Identifier: GPL-3.0-or-later
// What runs into a target remember of a device: one line per device in the
// tool's own folder, read back as written, and never trusted when it does
// not read back.

#include "devicememory.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Runs DeviceMemory against real temporary folders, with remember writing a device's
// DigestEvidence under a key from keyfor and recall reading it back. The tests share no state,
// since each makes its own target. Remember reports through its return value, empty on success and
// filled on refusal, while recall answers Unknown whenever it has nothing it can use.
Q_DECLARE_METATYPE(DigestEvidence)

class TestDeviceMemory : public QObject
{
    Q_OBJECT

private slots:
    void keptPerDevice();
    void whatDoesNotReadBackIsNotTrusted_data();
    void whatDoesNotReadBackIsNotTrusted();
    void neverThroughALink();
};

void TestDeviceMemory::keptPerDevice()
{
    QTemporaryDir target;
    // Outer spaces are trimmed before the key is built, so the same address typed with or without
    // them finds the same record.
    const QByteArray device = DeviceMemory::keyfor(QStringLiteral(" 169.254.2.1 "), 20000, 20001);
    const QByteArray other = DeviceMemory::keyfor(QStringLiteral("127.0.0.1"), 20000, 20001);
    QCOMPARE(device, QByteArray("169.254.2.1 20000 20001"));
    // An address typed with anything in it stays one field of one line.
    QCOMPARE(DeviceMemory::keyfor(QStringLiteral("a b\tc\nd"), 1, 2), QByteArray("a%20b%09c%0Ad 1 2"));

    // No file exists yet in this target, and that reads as Unknown rather than as an error.
    QCOMPARE(DeviceMemory::recall(target.path(), device), DigestEvidence::Unknown);
    QVERIFY(DeviceMemory::remember(target.path(), device, DigestEvidence::IsDigest).isEmpty());
    QVERIFY(DeviceMemory::remember(target.path(), other, DigestEvidence::NotDigest).isEmpty());
    QCOMPARE(DeviceMemory::recall(target.path(), device), DigestEvidence::IsDigest);
    QCOMPARE(DeviceMemory::recall(target.path(), other), DigestEvidence::NotDigest);
    // The exact bytes pin the format: a header line, then key, tab, value and line feed for each
    // device. This is why keyfor must escape tabs and line feeds, as in "b%09c%0Ad".
    QCOMPARE(readfile(DeviceMemory::pathfor(target.path())),
             QByteArray("vellumsync device 1\n169.254.2.1 20000 20001\tdigests=digest\n"
                        "127.0.0.1 20000 20001\tdigests=no-digest\n"));
    // What is learned again replaces what was known.
    QVERIFY(DeviceMemory::remember(target.path(), device, DigestEvidence::NotDigest).isEmpty());
    QCOMPARE(DeviceMemory::recall(target.path(), device), DigestEvidence::NotDigest);
    QCOMPARE(DeviceMemory::recall(target.path(), other), DigestEvidence::NotDigest);
}

void TestDeviceMemory::whatDoesNotReadBackIsNotTrusted_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("another header") << QByteArray("vellumsync device 2\nk 1 2\tdigests=digest\n");
    QTest::newRow("an unknown value") << QByteArray("vellumsync device 1\nk 1 2\tdigests=maybe\n");
    // Only the final line feed is missing; a record without it counts as incomplete even though
    // its value looks whole.
    QTest::newRow("a line cut short") << QByteArray("vellumsync device 1\nk 1 2\tdigests=digest");
    QTest::newRow("no key") << QByteArray("vellumsync device 1\n\tdigests=digest\n");
    QTest::newRow("larger than the file may be") << QByteArray("vellumsync device 1\n") + QByteArray(70000, 'x');
}

void TestDeviceMemory::whatDoesNotReadBackIsNotTrusted()
{
    QFETCH(QByteArray, content);
    QTemporaryDir target;
    QVERIFY(QDir().mkpath(target.filePath(QStringLiteral(".vellumsync"))));
    QVERIFY(writefile(DeviceMemory::pathfor(target.path()), content));
    // The first three rows hold a record for this very key, so Unknown there comes from refusing
    // the content, not from failing to find the key.
    QCOMPARE(DeviceMemory::recall(target.path(), "k 1 2"), DigestEvidence::Unknown);
    // Writing starts afresh.
    QVERIFY(DeviceMemory::remember(target.path(), "k 1 2", DigestEvidence::IsDigest).isEmpty());
    QCOMPARE(DeviceMemory::recall(target.path(), "k 1 2"), DigestEvidence::IsDigest);
}

void TestDeviceMemory::neverThroughALink()
{
    QTemporaryDir place;
    const QString target = place.filePath(QStringLiteral("target"));
    const QString elsewhere = place.filePath(QStringLiteral("elsewhere"));
    QVERIFY(writefile(elsewhere, "vellumsync device 1\nk 1 2\tdigests=digest\n"));
    QVERIFY(QDir().mkpath(target + QStringLiteral("/.vellumsync")));
    QVERIFY(QFile::link(elsewhere, DeviceMemory::pathfor(target)));
    // The linked file is well formed and holds IsDigest for this key, so following the link would
    // give that instead of Unknown.
    QCOMPARE(DeviceMemory::recall(target, "k 1 2"), DigestEvidence::Unknown);
    // NotDigest differs from what the linked file says, so a write that went through the link
    // would show in the comparison below.
    QVERIFY(!DeviceMemory::remember(target, "k 1 2", DigestEvidence::NotDigest).isEmpty());
    QCOMPARE(readfile(elsewhere), QByteArray("vellumsync device 1\nk 1 2\tdigests=digest\n"));
}

QTEST_APPLESS_MAIN(TestDeviceMemory)
#include "tst_devicememory.moc"
