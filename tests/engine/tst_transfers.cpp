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
        setData(bytes);
        open(QIODevice::ReadOnly);
    }
};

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
    QTest::addColumn<bool>("surplus");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("digest");   // the device's, "" for none; "right" for the bytes' own
    QTest::addColumn<QByteArray>("accepted"); // a mismatch taken anyway; "right" for the bytes' own
    QTest::addColumn<bool>("verified");

    const QByteArray right("right");
    const QByteArray wrong("0123456789ABCDEF0123456789ABCDEF");
    QTest::newRow("whole") << 45000LL << 45000LL << false << true << "" << QByteArray() << QByteArray() << false;
    QTest::newRow("listed size unknown") << -1LL << 300LL << false << true << "" << QByteArray() << QByteArray() << false;
    QTest::newRow("longer than listed is stored") << 10LL << 300LL << false << true << "" << QByteArray() << QByteArray() << false;
    QTest::newRow("shorter than listed") << 45000LL << 300LL << false << false << "the device sent 300 of the 45000 bytes listed"
                                         << QByteArray() << QByteArray() << false;
    // Bytes beyond the announced length are no part of the file; whether the
    // file is whole, its listed size or its digest says.
    QTest::newRow("more waiting than announced, listed size agrees") << 300LL << 300LL << true << true << ""
                                                                     << QByteArray() << QByteArray() << false;
    QTest::newRow("more waiting than announced, nothing vouches")
        << -1LL << 300LL << true << false << "the device sent more than the 300 bytes it announced" << QByteArray()
        << QByteArray() << false;
    QTest::newRow("more waiting than announced, digest vouches") << -1LL << 300LL << true << true << "" << right
                                                                 << QByteArray() << true;
    QTest::newRow("digest agrees") << 45000LL << 45000LL << false << true << "" << right << QByteArray() << true;
    QTest::newRow("digest disagrees") << 45000LL << 45000LL << false << false
                                      << "its bytes do not have the MD5 digest the device gave" << wrong << QByteArray()
                                      << false;
    QTest::newRow("digest disagrees, bytes taken anyway") << 45000LL << 45000LL << false << true << "" << wrong << right
                                                          << false;
    QTest::newRow("digest disagrees, other bytes taken") << 45000LL << 45000LL << false << false
                                                         << "its bytes do not have the MD5 digest the device gave" << wrong
                                                         << wrong << false;
}

void TestTransfers::downloadOutcomes()
{
    QFETCH(qint64, listed);
    QFETCH(qint64, announced);
    QFETCH(bool, surplus);
    QFETCH(bool, stored);
    QFETCH(QString, error);
    QFETCH(QByteArray, digest);
    QFETCH(QByteArray, accepted);
    QFETCH(bool, verified);

    // Setup: an earlier copy under the final name.
    TargetFixture target;
    QVERIFY(target.opened);
    const QString path = target.mirrorfolder() + QStringLiteral("book.pdf");
    QVERIFY(writefile(path, "earlier copy"));
    const QByteArray bytes = testpattern(announced, 3);
    Connection connection(bytes);
    const TFileItem item = itemat(path, listed);
    const QByteArray own = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper();
    DownloadReceiver::Check check;
    if (!digest.isEmpty())
        check.digest = digest == "right" ? own : digest;
    check.accepted = accepted == "right" ? own : accepted;

    // Action.
    DownloadReceiver receiver;
    receiver.begin(item, announced, target.tree, nullptr, check);
    while (receiver.remaining() > 0)
        QVERIFY(receiver.receive(connection, 1 << 30) > 0);
    const DownloadReceiver::Result result = receiver.finish(surplus);

    // Verify: stored whole or not at all, nothing hidden left behind.
    QCOMPARE(result.stored, stored);
    QCOMPARE(result.verified, verified);
    QCOMPARE(result.mismatch, check.digest && !verified && !stored);
    if (check.digest)
        QCOMPARE(result.digest, own);
    QCOMPARE(result.bytes, announced);
    QVERIFY2(result.reason.contains(error), qPrintable(result.reason));
    QCOMPARE(result.reason.isEmpty(), stored);
    QCOMPARE(readfile(path), stored ? bytes : QByteArray("earlier copy"));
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
    Connection connection(bytes + "next file");
    const TFileItem item = itemat(path, 45000);

    DownloadReceiver receiver;
    receiver.begin(item, 45000, target.tree);
    QCOMPARE(receiver.receive(connection, 1 << 30), 45000);
    QCOMPARE(receiver.remaining(), 0);
    QCOMPARE(connection.bytesAvailable(), 9);
    QVERIFY(receiver.finish(false).stored);
    QCOMPARE(readfile(path), bytes);
}

void TestTransfers::downloadThatCannotBeCreatedDropsItsBytes()
{
    TargetFixture target;
    QVERIFY(target.opened);
    const QString path = target.mirrorfolder() + QStringLiteral("blocked");
    QVERIFY(QDir().mkpath(path));
    Connection connection(testpattern(50000, 5));
    const TFileItem item = itemat(path, 50000);

    DownloadReceiver receiver;
    receiver.begin(item, 50000, target.tree);
    // The bytes are read and dropped, and the end says why.
    QCOMPARE(receiver.receive(connection, 1 << 30), 50000);
    const DownloadReceiver::Result result = receiver.finish(false);
    QVERIFY(!result.stored);
    QVERIFY2(result.reason.startsWith(QStringLiteral("cannot create it: ")), qPrintable(result.reason));
    QCOMPARE(result.errorNumber, EISDIR);
    QVERIFY(!result.fatal);
    QCOMPARE(entries(target.mirrorfolder()), QStringList{QStringLiteral("blocked")});
    QCOMPARE(entries(target.staging()), QStringList());
}

void TestTransfers::uploadInChunksAsTheConnectionTakesThem()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("song.mp3"));
    const QByteArray bytes = testpattern(200001, 6);
    QVERIFY(writefile(path, bytes));

    QBuffer connection;
    connection.open(QIODevice::WriteOnly);
    UploadSender sender;
    QVERIFY(sender.open(path, bytes.size()));
    qint64 progressed = 0;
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
    QVERIFY(sender.open(path, 50000));
    qint64 progressed = 0;
    QCOMPARE(sender.send(connection, progressed), UploadSender::Progress::ReadFailed);
    QCOMPARE(sender.error(), QStringLiteral("Upload failed: \"%1\" could not be read whole (30000 of 50000 bytes)").arg(path));

    QVERIFY(!sender.open(folder.filePath(QStringLiteral("missing.mp3")), 10));
    QVERIFY(sender.error().startsWith(QStringLiteral("Upload failed: cannot read")));
}

QTEST_GUILESS_MAIN(TestTransfers)
#include "tst_transfers.moc"
