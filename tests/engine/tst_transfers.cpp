// SPDX-License-Identifier: GPL-3.0-or-later
// The data connection's transfers without a socket: a buffer plays the connection.

#include "downloadreceiver.h"
#include "folders.h"
#include "targetfixture.h"
#include "testfiles.h"
#include "uploadsender.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QCryptographicHash>
#include <QTest>

namespace {

// What the connection holds: the file's bytes, maybe more.
class Connection : public QBuffer
{
public:
    explicit Connection(const QByteArray &bytes)
    {
        // The bytes go in before the open, because QBuffer ignores setData() while it is open.
        setData(bytes);
        open(QIODevice::ReadOnly);
    }
};

// Splits the path as text, so the file need not exist yet. The folder keeps its closing slash, so
// that folder and name joined give the path again.
TFileItem itemat(const QString &path, qint64 listedsize)
{
    TFileItem item;
    item.filename = QFileInfo(path).fileName();
    item.filesize = listedsize;
    item.localfolder = QFileInfo(path).path() + QLatin1Char('/');
    return item;
}

QStringList entries(const QString &folder)
{
    return TargetFixture::entries(folder);
}

} // namespace

// A download goes through begin(), receive() until nothing remains, finish(), and then store() or
// abandon(). An upload goes through open() and send().
class TestTransfers : public QObject
{
    Q_OBJECT

private slots:
    void downloadOutcomes_data();
    void downloadOutcomes();
    void downloadReadsNoFurtherThanAnnounced();
    void downloadThatCannotBeCreatedDropsItsBytes();
    void uploadInChunksAsTheConnectionTakesThem();
    void uploadFileShorterThanAnnounced();
};

void TestTransfers::downloadOutcomes_data()
{
    QTest::addColumn<qint64>("listed");
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<bool>("store"); // the run's verdict: store it, or drop it
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("digest"); // the device's, "" for none

    // It has the form of an MD5 in hex but is not the digest of the test pattern. The rows using
    // it expect no failure, so a mismatch is reported, not judged, by the receiver.
    const QByteArray wrong("0123456789ABCDEF0123456789ABCDEF");
    QTest::newRow("whole") << 45000LL << 45000LL << true << "" << QByteArray();
    QTest::newRow("listed size unknown") << -1LL << 300LL << true << "" << QByteArray();
    QTest::newRow("longer than listed is stored") << 10LL << 300LL << true << "" << QByteArray();
    // Only a shortfall against the listing is an error: 300 of 45000 fails, while 300 against a
    // listed 10 or -1 passes in the rows above.
    QTest::newRow("shorter than listed") << 45000LL << 300LL << true << "the device sent 300 of the 45000 bytes listed"
                                         << QByteArray();
    // The receiver takes the MD5 of the bytes as they come; whether they are
    // kept is the run's to judge.
    QTest::newRow("digest taken, stored") << 45000LL << 45000LL << true << "" << wrong;
    QTest::newRow("digest taken, dropped") << 45000LL << 45000LL << false << "" << wrong;
}

void TestTransfers::downloadOutcomes()
{
    QFETCH(qint64, listed);
    QFETCH(qint64, announced);
    QFETCH(bool, store);
    QFETCH(QString, error);
    QFETCH(QByteArray, digest);

    // Setup: an earlier copy under the final name.
    TargetFixture target;
    QVERIFY(target.opened);
    const QString path = target.mirrorfolder() + QStringLiteral("book.pdf");
    QVERIFY(writefile(path, "earlier copy"));
    const QByteArray bytes = testpattern(announced, 3);
    Connection connection(bytes);
    const TFileItem item = itemat(path, listed);
    // Upper case matters: the receiver's digest is compared byte for byte below.
    const QByteArray own = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper();
    std::optional<QByteArray> field;
    // An empty column becomes no field at all rather than an empty one, and without a field the
    // receiver is expected to report no digest either.
    if (!digest.isEmpty())
        field = digest;

    // Action.
    DownloadReceiver receiver;
    receiver.begin(item, announced, target.tree, field);
    // A call that reads nothing fails the test at once, so a stalled receiver cannot loop here
    // forever. The limit lies far above the 45000 bytes of the largest row.
    while (receiver.remaining() > 0)
        QVERIFY(receiver.receive(connection, 1 << 30) > 0);
    const DownloadReceiver::Received received = receiver.finish();
    // Nothing replaces the mirrored copy before the run has judged the bytes.
    QCOMPARE(readfile(path), QByteArray("earlier copy"));
    // In the dropped row this stays as constructed, so the check of stored.ok below also relies on
    // a default Stored not being ok.
    DownloadReceiver::Stored stored;
    if (store)
        stored = receiver.store(nullptr);
    else
        receiver.abandon();

    // Verify: stored whole or not at all, nothing hidden left behind.
    QCOMPARE(received.bytes, announced);
    QCOMPARE(received.given, field);
    QCOMPARE(received.digest, field ? own : QByteArray());
    // Every string contains the empty one, so this line proves nothing for rows without an error;
    // the next line catches an unexpected failure there.
    QVERIFY2(received.failure.contains(error), qPrintable(received.failure));
    QCOMPARE(received.failure.isEmpty(), error.isEmpty());
    // For "shorter than listed" the run says store, yet this is false: store() must refuse after a
    // failed finish() and give the same reason.
    const bool kept = store && error.isEmpty();
    QCOMPARE(stored.ok, kept);
    if (store && !kept)
        QCOMPARE(stored.reason, received.failure);
    QCOMPARE(readfile(path), kept ? bytes : QByteArray("earlier copy"));
    QCOMPARE(entries(target.mirrorfolder()), QStringList{QStringLiteral("book.pdf")});
    QCOMPARE(entries(target.staging()), QStringList());
    QVERIFY(!receiver.active());
}

void TestTransfers::downloadReadsNoFurtherThanAnnounced()
{
    TargetFixture target;
    QVERIFY(target.opened);
    const QString path = target.mirrorfolder() + QStringLiteral("a.bin");
    const QByteArray bytes = testpattern(45000, 4);
    // The nine extra bytes play the start of whatever follows on the same connection; they must
    // still be there after the download.
    Connection connection(bytes + "next file");
    const TFileItem item = itemat(path, 45000);

    DownloadReceiver receiver;
    receiver.begin(item, 45000, target.tree);
    // The limit allows far more than the file, so it is the announced size that stops the read at
    // 45000 of the 45009 bytes.
    QCOMPARE(receiver.receive(connection, 1 << 30), 45000);
    QCOMPARE(receiver.remaining(), 0);
    QCOMPARE(connection.bytesAvailable(), 9);
    QVERIFY(receiver.finish().failure.isEmpty());
    QVERIFY(receiver.store(nullptr).ok);
    QCOMPARE(readfile(path), bytes);
}

void TestTransfers::downloadThatCannotBeCreatedDropsItsBytes()
{
    TargetFixture target;
    QVERIFY(target.opened);
    const QString path = target.mirrorfolder() + QStringLiteral("blocked");
    // A folder under the file's own name is what stands in the way; it leads to the EISDIR checked
    // below.
    QVERIFY(QDir().mkpath(path));
    Connection connection(testpattern(50000, 5));
    const TFileItem item = itemat(path, 50000);

    DownloadReceiver receiver;
    receiver.begin(item, 50000, target.tree);
    // The bytes are read and dropped, and the end says why.
    QCOMPARE(receiver.receive(connection, 1 << 30), 50000);
    const DownloadReceiver::Received result = receiver.finish();
    QVERIFY2(result.failure.startsWith(QStringLiteral("cannot create it: ")), qPrintable(result.failure));
    QCOMPARE(result.errorNumber, EISDIR);
    // The obstacle concerns this one file, so the failure is not marked fatal.
    QVERIFY(!result.fatal);
    // Even when asked to store, the receiver must refuse, and the folder in the way has to
    // survive.
    QVERIFY(!receiver.store(nullptr).ok);
    QCOMPARE(entries(target.mirrorfolder()), QStringList{QStringLiteral("blocked")});
    QCOMPARE(entries(target.staging()), QStringList());
}

void TestTransfers::uploadInChunksAsTheConnectionTakesThem()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("song.mp3"));
    // An odd size never divides into even-sized chunks, so with such chunks the last one is
    // partial.
    const QByteArray bytes = testpattern(200001, 6);
    QVERIFY(writefile(path, bytes));

    QBuffer connection;
    connection.open(QIODevice::WriteOnly);
    UploadSender sender;
    QVERIFY(sender.open(path, bytes.size()));
    qint64 progressed = 0;
    // A QBuffer accepts every write in full, so a single send() is expected to get through the
    // whole file and report it handed over.
    QCOMPARE(sender.send(connection, progressed), UploadSender::Progress::Handed);
    QCOMPARE(progressed, bytes.size());
    QCOMPARE(connection.data(), bytes);
    QVERIFY(!sender.active());
}

void TestTransfers::uploadFileShorterThanAnnounced()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("song.mp3"));
    QVERIFY(writefile(path, testpattern(30000, 7)));

    QBuffer connection;
    connection.open(QIODevice::WriteOnly);
    UploadSender sender;
    // Opening succeeds although the file holds 20000 bytes fewer than announced; the shortfall
    // comes out only when send() runs out of bytes.
    QVERIFY(sender.open(path, 50000));
    qint64 progressed = 0;
    QCOMPARE(sender.send(connection, progressed), UploadSender::Progress::ReadFailed);
    QCOMPARE(sender.error(), QStringLiteral("Upload failed: \"%1\" could not be read whole (30000 of 50000 bytes)").arg(path));

    // The same sender is used again after its failure. The prefix checked next does not match the
    // earlier message, so it also proves that the error was replaced.
    QVERIFY(!sender.open(folder.filePath(QStringLiteral("missing.mp3")), 10));
    QVERIFY(sender.error().startsWith(QStringLiteral("Upload failed: cannot read")));
}

QTEST_GUILESS_MAIN(TestTransfers)
#include "tst_transfers.moc"
