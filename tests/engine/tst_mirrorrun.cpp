// SPDX-License-Identifier: GPL-3.0-or-later
// Whole runs of the engine against the simulated device on 127.0.0.1.

#include "devicefixture.h"
#include "fetchpolicy.h"
#include "folders.h"
#include "localfiles.h"
#include "localnames.h"
#include "printable.h"
#include "smallfilesystem.h"
#include "targetfixture.h"

#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <csignal>

namespace {

const QByteArray terminator("\\n::\\n");

const QString ebook = QStringLiteral("/eTablet/var/ebook/");
const QString photos = QStringLiteral("/eTablet/var/photos/");
const QString notes = QStringLiteral("/mnt/extsdcard/note/");
const QString music = QStringLiteral("/eTablet/var/music/");

// Files no parent folder of the table lists twice: only the leaves of the
// table are used, so every file is listed exactly once.
void putsmalltree(const DeviceFixture &device)
{
    device.putdevicefile(ebook + QStringLiteral("book.txt"), "a small book\n");
    device.putdevicefile(ebook + QStringLiteral("Märchen über Schnee.txt"), "es war einmal\n");
    device.putdevicefile(photos + QStringLiteral("Camera/a.jpg"), DeviceFixture::pattern(3000, 2));
    device.putdevicefile(photos + QStringLiteral("Camera/2024/日本.jpg"), DeviceFixture::pattern(45000, 3));
    device.putdevicefile(notes + QStringLiteral("n1.note"), DeviceFixture::pattern(700, 4));
}

} // namespace

class TestMirrorRun : public QObject
{
    Q_OBJECT

private slots:
    void greetingThenFirstRequest_data();
    void greetingThenFirstRequest();
    void fullRunMirrorsEveryFile_data();
    void fullRunMirrorsEveryFile();
    void secondRunRequestsNothing();
    void lengthDecidesWhatIsFetched();
    void emptyFileIsMirroredOnce();
    void largeFileInSmallChunks();
    void uploadsNewMusicFiles();
    void digestCacheNotWrittenSaysWhy_data();
    void digestCacheNotWrittenSaysWhy();
    void uploadOutcomesWhateverTheDeviceSays_data();
    void uploadOutcomesWhateverTheDeviceSays();
    void uploadThatEndsTheRunIsAFailedOne();
    void lateReceiptsConfirmNothing();
    void deviceThatNeverConfirmsCostsOneGrace();
    void exploreModeProbesEveryNumber();
    void exploreBelowHighestIdDoesNotStart();
    void connectionRefusedEndsRunAndReenablesStart();
    void malformedListingIsReportedAndRunGoesOn_data();
    void malformedListingIsReportedAndRunGoesOn();
    void listingLongerThanAnnouncedIsReported();
    void hostileNamesAreRefused();
    void protocolErrorsEndTheRun_data();
    void protocolErrorsEndTheRun();
    void interruptedDownloadKeepsPreviousCopy();
    void runEndingWhileDroppingAFileLeavesNextRunIntact();
    void deviceThatDoesNotGreetInTimeEndsTheTry();
    void stalledDeviceEndsRun();
    void failedLocalWriteIsNotReportedAsDownloaded();
    void targetThatCannotTakeFilesEndsTheRun_data();
    void targetThatCannotTakeFilesEndsTheRun();
    void mirrorFolderThatTakesNoFilesFailsAlone_data();
    void mirrorFolderThatTakesNoFilesFailsAlone();
    void staleTemporaryFilesAreRemoved();
    void replacedCopiesAreKept_data();
    void replacedCopiesAreKept();
    void filesGoneFromTheDeviceAreReported();
    void refetchedFilesComeAgain();
    void finishingDuringUploadAbandonsIt();
    void uploadFileShorterThanAnnouncedIsAFailure();
    void debugLinesAndDump();
    void dryRunCreatesNothing();
    void oneRunPerTarget_data();
    void oneRunPerTarget();
    void sameBytesAgainPileNothingUp();
    void versionsThatTakeNoCopyFailOnlyThoseFiles_data();
    void versionsThatTakeNoCopyFailOnlyThoseFiles();
    void folderThatTakesNoFilesBesideOthers();
    void namesThatDifferOnlyInBytesThatAreNotUtf8();
    void listingsBoundedInMemoryTogether();
};

void TestMirrorRun::greetingThenFirstRequest_data()
{
    QTest::addColumn<bool>("oneWrite");
    QTest::addColumn<bool>("split");
    QTest::newRow("separate writes") << false << false;
    QTest::newRow("both greetings in one write") << true << false;
    QTest::newRow("frames split into pieces") << false << true;
}

void TestMirrorRun::greetingThenFirstRequest()
{
    QFETCH(bool, oneWrite);
    QFETCH(bool, split);
    DeviceFaults faults;
    faults.greetingsInOneWrite = oneWrite;
    faults.splitFrames = split;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    device.putdevicefile(notes + QStringLiteral("n.note"), "note");

    RecordingView view;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);

    const QList<QByteArray> requests = device.simulator->receivedRequests();
    QVERIFY(requests.size() >= 15);
    QCOMPARE(requests[0], QByteArray("listfile\n0\n") + terminator);
    QCOMPARE(requests[1], QByteArray("xmlfile\n2\n") + terminator);
    QCOMPARE(requests[3], QByteArray("xmlfile\n5\n") + terminator);
    QCOMPARE(view.log.first(), QStringLiteral("Connect to 127.0.0.1:%1 and %2")
                                   .arg(device.simulator->commandPort())
                                   .arg(device.simulator->dataPort()));
    QCOMPARE(view.log.count(QStringLiteral("Connected, beginning download...")), 1);
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(notes + QStringLiteral("n.note"))), QByteArray("note"));
}

void TestMirrorRun::fullRunMirrorsEveryFile_data()
{
    QTest::addColumn<bool>("split");
    QTest::addColumn<bool>("slow");
    QTest::addColumn<bool>("early");
    QTest::newRow("plain") << false << false << false;
    QTest::newRow("replies in pieces, data in small chunks") << true << true << false;
    QTest::newRow("data before its reply") << false << false << true;
}

void TestMirrorRun::fullRunMirrorsEveryFile()
{
    QFETCH(bool, split);
    QFETCH(bool, slow);
    QFETCH(bool, early);
    DeviceFaults faults;
    faults.splitFrames = split;
    faults.slowData = slow;
    faults.dataBeforeReply = early;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    putsmalltree(device);

    RecordingView view;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);

    // Every device file of the listed folders is mirrored byte for byte.
    for (const QString &file : DeviceFixture::filesbelow(device.devicepath()))
        QCOMPARE(DeviceFixture::readfile(device.targetpath() + QStringLiteral("/download") + file),
                 DeviceFixture::readfile(device.devicepath() + file));
    QCOMPARE(device.countrequests(QStringLiteral("listfile")), 1);
    QCOMPARE(device.countrequests(QStringLiteral("xmlfile")), 14);
    // Each file by its place below the target, as both front ends name it.
    QCOMPARE(view.log.filter(QRegularExpression(QStringLiteral("^Downloaded: download/\\S.*/Märchen über Schnee\\.txt \\(14 bytes\\)$"))).size(), 1);
    QVERIFY(view.log.contains(QStringLiteral("Downloaded: download") + photos + QStringLiteral("Camera/2024/日本.jpg (45000 bytes)")));
    QVERIFY(view.log.contains(QStringLiteral("Done. Disconnecting.")));
    QCOMPARE(view.starts.size(), 1);
    QCOMPARE(view.starts.first().options.targetfolder, device.options().targetfolder);
    QCOMPARE(view.ends.size(), 1);
    QVERIFY(view.ends.first().failure.isEmpty());
    QVERIFY(run.isIdle());
    QVERIFY(run.stats().clean());
    QVERIFY(view.log.last().startsWith(QLatin1String("Summary: ")));
}

void TestMirrorRun::secondRunRequestsNothing()
{
    DeviceFixture device;
    QVERIFY(device.listen());
    putsmalltree(device);
    RecordingView view;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);
    QCOMPARE(device.countrequests(QStringLiteral("downloadfile")), 5);

    device.simulator->clearReceivedRequests();
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);
    QCOMPARE(device.countrequests(QStringLiteral("downloadfile")), 0);
    // Five files, named again by the enclosing folders' listings.
    QCOMPARE(run.stats().present, 5);
    QCOMPARE(run.stats().present + run.stats().listedagain, run.stats().fileslisted);
    QVERIFY(view.linesStartingWith(QStringLiteral("Downloaded: ")).isEmpty());
}

void TestMirrorRun::lengthDecidesWhatIsFetched()
{
    DeviceFixture device;
    QVERIFY(device.listen());
    device.putdevicefile(ebook + QStringLiteral("longer.txt"), "0123456789");
    device.putdevicefile(ebook + QStringLiteral("shorter.txt"), "0123456789");
    device.putdevicefile(ebook + QStringLiteral("samelength.txt"), "0123456789");
    DeviceFixture::writefile(device.mirrorpath(ebook + QStringLiteral("longer.txt")), "01234567890");
    DeviceFixture::writefile(device.mirrorpath(ebook + QStringLiteral("shorter.txt")), "012345678");
    DeviceFixture::writefile(device.mirrorpath(ebook + QStringLiteral("samelength.txt")), "abcdefghij");

    RecordingView view;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(ebook + QStringLiteral("longer.txt"))),
             QByteArray("0123456789"));
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(ebook + QStringLiteral("shorter.txt"))),
             QByteArray("0123456789"));
    // Only the length is compared: a file of the same length is left alone.
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(ebook + QStringLiteral("samelength.txt"))),
             QByteArray("abcdefghij"));
    QCOMPARE(device.countrequests(QStringLiteral("downloadfile")), 2);
}

void TestMirrorRun::emptyFileIsMirroredOnce()
{
    DeviceFixture device;
    QVERIFY(device.listen());
    device.putdevicefile(ebook + QStringLiteral("empty.txt"), "");
    device.putdevicefile(ebook + QStringLiteral("full.txt"), "x");
    // A file listed with bytes that the device then announces as empty.
    device.putdevicefile(photos + QStringLiteral("vanishing.jpg"), DeviceFixture::pattern(200, 9));
    QObject::connect(device.simulator.get(), &DeviceSimulator::requestReceived, [&device](const QByteArray &request) {
        if (request.startsWith("downloadfile") && request.contains("vanishing.jpg"))
            QFile::remove(device.devicepath() + photos + QStringLiteral("vanishing.jpg"));
    });
    RecordingView view;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);
    const auto requestsfor = [&device](const QByteArray &name) {
        int count = 0;
        for (const QByteArray &request : device.simulator->receivedRequests())
            count += request.startsWith("downloadfile") && request.contains(name);
        return count;
    };
    // The ebook folder is listed again as part of /eTablet/ and /eTablet/var/:
    // each file is asked for once, and the empty one is mirrored as empty.
    QCOMPARE(requestsfor("empty.txt"), 1);
    QCOMPARE(requestsfor("full.txt"), 1);
    QVERIFY(QFileInfo(device.mirrorpath(ebook + QStringLiteral("empty.txt"))).isFile());
    QCOMPARE(QFileInfo(device.mirrorpath(ebook + QStringLiteral("empty.txt"))).size(), 0);
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(ebook + QStringLiteral("full.txt"))), QByteArray("x"));
    QCOMPARE(view.linesStartingWith(QStringLiteral("Downloaded: download") + ebook + QStringLiteral("empty.txt (0 bytes)")).size(), 1);
    // Listed with 200 bytes, announced with none: a failure, not a silent loss.
    QVERIFY(!QFile::exists(device.mirrorpath(photos + QStringLiteral("vanishing.jpg"))));
    QCOMPARE(view.linesStartingWith(QStringLiteral("Download failed: \"%1\": the device sent 0 of the 200 bytes listed")
                                        .arg(QStringLiteral("download") + photos + QStringLiteral("vanishing.jpg"))).size(), 1);
    QCOMPARE(run.stats().failed, 1);
    QCOMPARE(run.stats().downloaded + run.stats().present + run.stats().listedagain + run.stats().failed
                 + run.stats().refused,
             run.stats().fileslisted);

    // The next run still asks (a length of 0 says nothing), finds the empty
    // copy in place and leaves it.
    device.simulator->clearReceivedRequests();
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);
    QCOMPARE(requestsfor("empty.txt"), 1);
    QCOMPARE(device.countrequests(QStringLiteral("downloadfile")), 1);
    QCOMPARE(run.stats().downloaded, 0);
    QVERIFY(run.stats().clean());
}

void TestMirrorRun::largeFileInSmallChunks()
{
    DeviceFaults faults;
    faults.slowData = true;
    faults.slowChunkBytes = 7000;
    faults.slowPauseMs = 0;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    const QByteArray big = DeviceFixture::pattern(3 * 1024 * 1024 + 17, 9);
    device.putdevicefile(notes + QStringLiteral("big.bin"), big);
    RecordingView view;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(notes + QStringLiteral("big.bin"))), big);
    // The last progress of the file is the whole file, however the bytes came.
    const auto download = std::find_if(view.progresses.crbegin(), view.progresses.crend(), [](const RunProgress &progress) {
        return progress.activity == RunProgress::Activity::Downloading;
    });
    QVERIFY(download != view.progresses.crend());
    QCOMPARE(download->subject, QStringLiteral("big.bin"));
    QCOMPARE(download->transfertotal, big.size());
    QCOMPARE(download->transferdone, big.size());
    QCOMPARE(download->bytesdone, download->bytestofetch);
}

void TestMirrorRun::uploadsNewMusicFiles()
{
    DeviceFixture device;
    QVERIFY(device.listen());
    const QByteArray mirrored = DeviceFixture::pattern(5000, 5);
    device.putdevicefile(music + QStringLiteral("old.mp3"), mirrored);
    const QString upload = device.targetpath() + QStringLiteral("/upload") + music;
    const QByteArray fresh = DeviceFixture::pattern(65000, 6);
    DeviceFixture::writefile(upload + QStringLiteral("new song.mp3"), fresh);
    DeviceFixture::writefile(upload + QStringLiteral("old.mp3"), mirrored);  // the device has it: not sent
    DeviceFixture::writefile(upload + QStringLiteral("loud.MP3"), "case");   // the extension must match exactly
    DeviceFixture::writefile(upload + QStringLiteral("cover.jpg"), "jpeg");
    DeviceFixture::writefile(upload + QStringLiteral("second.mp3"), "");     // an empty file is sent too

    RecordingView view;
    RunOptions options = device.options();
    options.upload = true;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, options), RunOutcome::Completed);

    QList<QByteArray> uploads;
    for (const QByteArray &request : device.simulator->receivedRequests()) {
        if (request.startsWith("uploadfile"))
            uploads << request;
    }
    QCOMPARE(uploads.size(), 2);
    const QByteArray digest = QCryptographicHash::hash(fresh, QCryptographicHash::Md5).toHex().toUpper();
    QVERIFY(uploads.contains(QByteArray("uploadfile\n6\nSize=65000\nPath=new song.mp3\nName=new song.mp3\n"
                                        "PathType=0\nmd5=")
                             + digest + "\n" + terminator));
    QCOMPARE(DeviceFixture::readfile(device.devicepath() + music + QStringLiteral("new song.mp3")), fresh);
    QCOMPARE(DeviceFixture::readfile(device.devicepath() + music + QStringLiteral("second.mp3")), QByteArray());
    QVERIFY(!QFile::exists(device.devicepath() + music + QStringLiteral("loud.MP3")));
    QCOMPARE(run.stats().uploaded, 2);
    QVERIFY(view.log.contains(QStringLiteral("Uploaded: new song.mp3 (65000 bytes)")));
    // The run ends only after the device has confirmed the last upload.
    QCOMPARE(view.log.filter(QStringLiteral("Done. Disconnecting.")).size(), 1);
    QVERIFY(view.log.indexOf(QLatin1String("Uploaded: new song.mp3 (65000 bytes)"))
            < view.log.indexOf(QLatin1String("Done. Disconnecting.")));
}

void TestMirrorRun::digestCacheNotWrittenSaysWhy_data()
{
    QTest::addColumn<QString>("there"); // what stands where the digest cache goes
    QTest::addColumn<QString>("reason");
    QTest::newRow("a folder") << "folder" << "Is a directory";
    QTest::newRow("a link to a file outside") << "link" << "it is a symbolic link, and the tool writes no file of its own through one";
}

void TestMirrorRun::digestCacheNotWrittenSaysWhy()
{
    QFETCH(QString, there);
    QFETCH(QString, reason);

    // Setup: a music file to offer, and where its digest would be kept what the row says.
    DeviceFixture device;
    QVERIFY(device.listen());
    DeviceFixture::writefile(device.targetpath() + QStringLiteral("/upload") + music + QStringLiteral("song.mp3"),
                             DeviceFixture::pattern(4000, 4));
    const QString cache = device.targetpath() + QStringLiteral("/.vellumsync/digests");
    QTemporaryDir outside;
    if (there == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(cache + QStringLiteral("/inside")));
    } else {
        QVERIFY(QDir().mkpath(device.targetpath() + QStringLiteral("/.vellumsync")));
        QVERIFY(writefile(outside.filePath(QStringLiteral("theirs")), "someone else's"));
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("theirs")), cache));
    }

    // Action.
    RecordingView view;
    RunOptions options = device.options();
    options.upload = true;
    MirrorRun run(view);
    const RunOutcome outcome = runmirror(run, view, options);

    // Verify: the run goes on as it would, and says why the cache was not kept; what stands there stays.
    QCOMPARE(outcome, RunOutcome::Completed);
    QCOMPARE(run.stats().uploaded, 1);
    QVERIFY(run.stats().clean());
    QCOMPARE(view.linesStartingWith(QStringLiteral("The digest cache could not be written (%1: %2); the next run reads "
                                                   "the files again.")
                                        .arg(quoted(cache), reason)),
             QStringList{QStringLiteral("The digest cache could not be written (%1: %2); the next run reads the files again.")
                             .arg(quoted(cache), reason)});
    if (there == QLatin1String("folder"))
        QCOMPARE(TargetFixture::entries(cache), QStringList{QStringLiteral("inside")});
    else
        QCOMPARE(readfile(outside.filePath(QStringLiteral("theirs"))), QByteArray("someone else's"));
}

void TestMirrorRun::uploadOutcomesWhateverTheDeviceSays_data()
{
    QTest::addColumn<int>("receipt");
    QTest::addColumn<bool>("split");        // frames in pieces, the byte after each terminator late
    QTest::addColumn<bool>("spoil");        // the file changes after its request: the device's digest differs
    QTest::addColumn<QString>("outcome");   // of both files: uploaded, unconfirmed (silent), answered (in words not known to say yes) or failed
    QTest::addColumn<QByteArray>("after");  // the byte after each terminator
    QTest::addColumn<bool>("closedata");    // the device closes the data connection after each receipt

    using R = DeviceFaults::UploadReceipt;
    QTest::newRow("our receipt") << int(R::Stored) << false << false << "uploaded" << QByteArray("\n") << false;
    QTest::newRow("a receipt in other words") << int(R::OtherWords) << false << false << "uploaded" << QByteArray("\n") << false;
    QTest::newRow("a receipt that says failed") << int(R::Stored) << false << true << "failed" << QByteArray("\n") << false;
    // Words that do not say yes as the device's receipts with a digest did: not taken for a yes.
    QTest::newRow("other words for a failure") << int(R::OtherWords) << false << true << "answered" << QByteArray("\n") << false;
    QTest::newRow("no receipt at all") << int(R::None) << false << false << "unconfirmed" << QByteArray("\n") << false;
    QTest::newRow("a receipt followed by a late byte") << int(R::Stored) << true << false << "uploaded" << QByteArray("\n") << false;
    QTest::newRow("a failed receipt behind a letter") << int(R::Stored) << false << true << "failed" << QByteArray("f") << false;
    QTest::newRow("a failed receipt behind a late letter") << int(R::Stored) << true << true << "failed" << QByteArray("x") << false;
    // The second upload finds no data connection: it fails the run, after the first was confirmed.
    QTest::newRow("a receipt, then the data connection closed") << int(R::Stored) << false << false << "one uploaded"
                                                                << QByteArray("\n") << true;
}

void TestMirrorRun::uploadOutcomesWhateverTheDeviceSays()
{
    QFETCH(int, receipt);
    QFETCH(bool, split);
    QFETCH(bool, spoil);
    QFETCH(QString, outcome);
    QFETCH(QByteArray, after);
    QFETCH(bool, closedata);

    // Setup: two new music files to upload.
    DeviceFaults faults;
    faults.uploadReceipt = DeviceFaults::UploadReceipt(receipt);
    faults.splitFrames = split;
    faults.afterTerminator = after;
    faults.closeDataAfterReceipt = closedata;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    const QString upload = device.targetpath() + QStringLiteral("/upload") + music;
    DeviceFixture::writefile(upload + QStringLiteral("a.mp3"), DeviceFixture::pattern(30000, 21));
    DeviceFixture::writefile(upload + QStringLiteral("b.mp3"), DeviceFixture::pattern(50000, 22));
    if (spoil) {
        // Same length, other bytes: what arrives no longer matches the announced digest.
        QObject::connect(device.simulator.get(), &DeviceSimulator::requestReceived, [&upload](const QByteArray &request) {
            if (request.startsWith("uploadfile"))
                DeviceFixture::writefile(upload + QString::fromUtf8(request.split('\n').value(3).mid(5)),
                                         DeviceFixture::pattern(request.contains("a.mp3") ? 30000 : 50000, 23));
        });
    }

    // Action.
    RecordingView view;
    RunOptions options = device.options();
    options.upload = true;
    // Short where no receipt comes; long enough for a busy machine where one does.
    options.uploadgrace = std::chrono::milliseconds(outcome == QLatin1String("unconfirmed") ? 300 : 20000);
    MirrorRun run(view);
    if (outcome == QLatin1String("one uploaded")) {
        QCOMPARE(runmirror(run, view, options), RunOutcome::ConnectionLost);
        QCOMPARE(run.stats().uploaded, 1);
        QCOMPARE(view.linesStartingWith(QStringLiteral("Connection lost: data connection ")).size(), 1);
        return;
    }
    QCOMPARE(runmirror(run, view, options), RunOutcome::Completed);

    // Verify: both files sent, one request each, the run ended normally.
    QCOMPARE(device.countrequests(QStringLiteral("uploadfile")), 2);
    QCOMPARE(view.log.count(QLatin1String("Done. Disconnecting.")), 1);
    const RunStats &stats = run.stats();
    if (outcome == QLatin1String("uploaded")) {
        QCOMPARE(stats.uploaded, 2);
        QCOMPARE(view.linesStartingWith(QStringLiteral("Uploaded: ")).size(), 2);
        QVERIFY(stats.clean());
    } else if (outcome == QLatin1String("unconfirmed")) {
        QCOMPARE(stats.unconfirmed, 2);
        QCOMPARE(
            view.log.filter(QRegularExpression(QStringLiteral("^Upload sent, not confirmed: .*: the device said nothing of it$")))
                .size(),
            2);
        QVERIFY(stats.clean());
        QVERIFY(view.log.last().contains(QLatin1String("2 sent, not confirmed (")));
    } else if (outcome == QLatin1String("answered")) {
        QCOMPARE(stats.uploaded, 0);
        QCOMPARE(stats.unconfirmed, 2);
        QCOMPARE(view.log.filter(QRegularExpression(QStringLiteral("^Upload sent, not confirmed: a.mp3 \\(30000 bytes\\): "
                                                                   "the device answered UPLOAD \\| discarded \\| "
                                                                   "checksum differs")))
                     .size(),
                 1);
        QVERIFY(view.linesStartingWith(QStringLiteral("Uploaded: ")).isEmpty());
    } else {
        QCOMPARE(stats.uploadsfailed, 2);
        QCOMPARE(view.linesStartingWith(QStringLiteral("Upload failed: the device did not store ")).size(), 2);
        // The device's words, a stray letter in front of them or not.
        QCOMPARE(view.log.filter(QRegularExpression(QStringLiteral("^Upload failed: the device did not store a.mp3: "
                                                                   ".?uploadfile \\| failed \\| md5 mismatch$")))
                     .size(),
                 1);
    }
    QVERIFY(view.linesStartingWith(QStringLiteral("Ignored a reply")).isEmpty());
}

// An upload whose file shrinks while it is sent ends the run; it is a failed
// upload, in the records and the counts, not one that vanished.
void TestMirrorRun::uploadThatEndsTheRunIsAFailedOne()
{
    // Setup: a music file that loses its bytes once the device has been asked to take it.
    DeviceFixture device;
    QVERIFY(device.listen());
    const QString upload = device.targetpath() + QStringLiteral("/upload") + music + QStringLiteral("a.mp3");
    DeviceFixture::writefile(upload, DeviceFixture::pattern(3 << 20, 24));
    QObject::connect(device.simulator.get(), &DeviceSimulator::requestReceived, [&upload](const QByteArray &request) {
        if (request.startsWith("uploadfile"))
            QFile::resize(upload, 1000);
    });

    // Action.
    RecordingView view;
    RunOptions options = device.options();
    options.upload = true;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, options), RunOutcome::LocalError);

    // Verify.
    QCOMPARE(run.stats().uploadsfailed, 1);
    QCOMPARE(run.stats().uploaded + run.stats().unconfirmed, 0);
    const auto failed = std::find_if(view.records.cbegin(), view.records.cend(), [](const FileRecord &record) {
        return record.direction == FileRecord::Direction::Upload && record.outcome == FileRecord::Outcome::Failed;
    });
    QVERIFY(failed != view.records.cend());
    QVERIFY2(failed->reason.startsWith(QLatin1String("the run ended while it was under way: ")), qPrintable(failed->reason));
    QCOMPARE(failed->name, QStringLiteral("a.mp3"));
}

// Receipts that come after the grace must not confirm the next upload, nor
// let its go-ahead pass for its receipt.
void TestMirrorRun::lateReceiptsConfirmNothing()
{
    // Setup: three new music files; the device confirms each a while after its last byte.
    DeviceFaults faults;
    faults.uploadReceipt = DeviceFaults::UploadReceipt::OtherWords;
    faults.uploadReceiptDelayMs = 400;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    const QString upload = device.targetpath() + QStringLiteral("/upload") + music;
    for (const char *name : {"a.mp3", "b.mp3", "c.mp3"})
        DeviceFixture::writefile(upload + QLatin1String(name), DeviceFixture::pattern(20000, name[0]));

    // Action: a grace shorter than the device's delay.
    RecordingView view;
    RunOptions options = device.options();
    options.upload = true;
    options.uploadgrace = std::chrono::milliseconds(150);
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, options), RunOutcome::Completed);

    // Verify: every file reached the device, none counts as confirmed, and the
    // late receipts are told as such.
    for (const char *name : {"a.mp3", "b.mp3", "c.mp3"})
        QCOMPARE(DeviceFixture::readfile(device.devicepath() + music + QLatin1String(name)),
                 DeviceFixture::readfile(upload + QLatin1String(name)));
    QCOMPARE(run.stats().uploaded, 0);
    QCOMPARE(run.stats().unconfirmed, 3);
    QCOMPARE(device.countrequests(QStringLiteral("uploadfile")), 3);
    QVERIFY(!view.linesStartingWith(QStringLiteral("A receipt came late for ")).isEmpty());
    QCOMPARE(view.linesStartingWith(QStringLiteral("Upload sent, not confirmed: ")).size(), 3);
    QVERIFY(view.linesStartingWith(QStringLiteral("Uploaded: ")).isEmpty());
}

// A device that does not confirm one upload is not given the whole grace for each of the others.
void TestMirrorRun::deviceThatNeverConfirmsCostsOneGrace()
{
    DeviceFaults faults;
    faults.uploadReceipt = DeviceFaults::UploadReceipt::None;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    const QString upload = device.targetpath() + QStringLiteral("/upload") + music;
    for (const char *name : {"1.mp3", "2.mp3", "3.mp3", "4.mp3", "5.mp3"})
        DeviceFixture::writefile(upload + QLatin1String(name), DeviceFixture::pattern(10000, name[0]));

    RecordingView view;
    RunOptions options = device.options();
    options.upload = true;
    options.uploadgrace = std::chrono::milliseconds(2000);
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, options), RunOutcome::Completed);

    QCOMPARE(run.stats().unconfirmed, 5);
    QCOMPARE(view.log.count(QLatin1String("Done. Disconnecting.")), 1);
    // Five graces would be 10 s: one grace and four short waits are well under two.
    QVERIFY2(run.stats().elapsedms < 2 * options.uploadgrace.count(), qPrintable(QString::number(run.stats().elapsedms)));
}

void TestMirrorRun::exploreModeProbesEveryNumber()
{
    DeviceFixture device;
    QVERIFY(device.listen());
    device.putdevicefile(notes + QStringLiteral("n.note"), "n");
    RecordingView view;
    RunOptions options = device.options();
    options.explore = true;
    MirrorRun run(view);
    options.maxexplore = 40;
    QCOMPARE(runmirror(run, view, options), RunOutcome::Completed);
    QCOMPARE(device.countrequests(QStringLiteral("listfile")) + device.countrequests(QStringLiteral("xmlfile")), 41);
    const QList<QByteArray> requests = device.simulator->receivedRequests();
    QCOMPARE(requests[0], QByteArray("listfile\n0\n") + terminator);
    QCOMPARE(requests[40], QByteArray("xmlfile\n40\n") + terminator);
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(notes + QStringLiteral("n.note"))), QByteArray("n"));
}

void TestMirrorRun::exploreBelowHighestIdDoesNotStart()
{
    DeviceFixture device;
    QVERIFY(device.listen());
    QSignalSpy accepted(device.simulator.get(), &DeviceSimulator::commandConnectionAccepted);
    RecordingView view;
    RunOptions options = device.options();
    options.explore = true;
    options.targetfolder = device.targetpath();
    MirrorRun run(view);
    options.maxexplore = 36;
    QVERIFY(!run.startrun(options));
    QCOMPARE(view.errors, QStringList{QStringLiteral(
                              "List index out of bounds (37): explore mode needs maxexplore of at least 37")});
    QVERIFY(view.starts.isEmpty());
    QVERIFY(run.isIdle());
    QVERIFY(!run.isRunning());
    QVERIFY(!accepted.wait(200));
}

void TestMirrorRun::connectionRefusedEndsRunAndReenablesStart()
{
    // A port that was just free: nothing listens there any more.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    RecordingView view;
    RunOptions options;
    options.address = QStringLiteral("127.0.0.1");
    options.commandport = options.dataport = port;
    QTemporaryDir parent;
    options.targetfolder = parent.filePath(QStringLiteral("never-written"));
    MirrorRun run(view);
    QSignalSpy finished(&run, &MirrorRun::runFinished);
    QVERIFY(run.startrun(options));
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().at(0).value<RunOutcome>(), RunOutcome::ConnectFailed);
    QVERIFY(run.isIdle());
    QVERIFY(!view.linesStartingWith(QStringLiteral("Connect failed: ")).isEmpty());
    QCOMPARE(view.linesStartingWith(QStringLiteral("Hint: nothing answers there: is the device (or the simulator) running?")).size(), 1);
    QVERIFY(view.ends.last().failure.startsWith(QLatin1String("Connect failed: ")));
    QVERIFY(view.log.contains(QLatin1String("Data socket: from Connecting to Closed")));
    // A run that never reached the device made nothing: no target folder, no tool's folder.
    QVERIFY(!QFileInfo::exists(options.targetfolder));
    QCOMPARE(QDir(parent.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    // The ports are checked before anything is opened.
    view.log.clear();
    finished.clear();
    options.commandport = 0;
    options.dataport = 1;
    QVERIFY(run.startrun(options));
    QVERIFY(view.log.contains(QLatin1String("Connect failed: 127.0.0.1:0 and 1")));
    // The end of a run that never connected still comes through the event loop.
    QVERIFY(finished.isEmpty());
    QVERIFY(finished.wait(1000));
    QVERIFY(run.isIdle());
    QCOMPARE(finished.first().at(0).value<RunOutcome>(), RunOutcome::ConnectFailed);
}

void TestMirrorRun::malformedListingIsReportedAndRunGoesOn_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("folder");
    QTest::addColumn<QString>("what");
    using M = DeviceFaults::MalformedListing;
    QTest::newRow("text folder field") << int(M::NonNumericFolderField) << 0 << "is not a number";
    QTest::newRow("text trailing bytes") << int(M::TrailingBytes) << 0 << "folder number \"\"";
    QTest::newRow("xml size") << int(M::NonNumericXmlSize) << 5 << "file size";
    QTest::newRow("broken xml") << int(M::BrokenXml) << 5 << "XML error";
    QTest::newRow("NUL in xml") << int(M::EmbeddedNul) << 5 << "XML error";
}

void TestMirrorRun::malformedListingIsReportedAndRunGoesOn()
{
    QFETCH(int, fault);
    QFETCH(int, folder);
    QFETCH(QString, what);
    DeviceFaults faults;
    faults.malformedListing = DeviceFaults::MalformedListing(fault);
    faults.listingFaultFolder = folder;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    device.putdevicefile(ebook + QStringLiteral("book.txt"), "book");
    device.putdevicefile(notes + QStringLiteral("n.note"), "note");
    device.putdevicefile(photos + QStringLiteral("p.jpg"), "photo");

    RecordingView view;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);
    const QStringList malformed = view.linesStartingWith(QStringLiteral("Malformed listing of folder ")
                                                         + QString::number(folder));
    QCOMPARE(malformed.size(), 1);
    QVERIFY2(malformed.first().contains(what), qPrintable(malformed.first()));
    // The file listed before the fault is mirrored, and so are the other folders.
    const QString before = folder == 0 ? ebook + QStringLiteral("book.txt") : notes + QStringLiteral("n.note");
    QVERIFY(QFile::exists(device.mirrorpath(before)));
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(photos + QStringLiteral("p.jpg"))), QByteArray("photo"));
    QVERIFY(!run.stats().clean());
}

void TestMirrorRun::listingLongerThanAnnouncedIsReported()
{
    DeviceFaults faults;
    faults.lengthDeltaOn = DeviceFaults::Transfer::Listing;
    faults.lengthDelta = -3;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    // Every listing must be long enough to be cut short by the announcement.
    for (const TFolderEntry &entry : devicefoldertable())
        device.putdevicefile(QString::fromUtf8(entry.name) + QStringLiteral("f.txt"), "file");
    RecordingView view;
    RunOptions options = device.options();
    MirrorRun run(view);
    options.inactivity = std::chrono::seconds(5);
    QCOMPARE(runmirror(run, view, options), RunOutcome::Completed);
    // Each listing is asked for again after a quiet moment, and as it never
    // comes clean, its folder fails: none is read from bytes that may be another's.
    QCOMPARE(device.countrequests(QStringLiteral("xmlfile")), 14 * FetchPolicy::maxdoubtfulfetches);
    const QStringList failed = view.linesStartingWith(QStringLiteral("The listing of folder"));
    QCOMPARE(failed.size(), 15);
    QVERIFY2(failed.first().contains(QLatin1String("the device sent more bytes than it announced each of 5 times")),
             qPrintable(failed.first()));
    QCOMPARE(run.stats().listingfaults, 15);
    QCOMPARE(run.stats().fileslisted, 0);
    QVERIFY(!run.stats().clean());
}

void TestMirrorRun::hostileNamesAreRefused()
{
    DeviceFaults faults;
    faults.hostileNames = {"../../escaped.txt", "/tmp/absolute.txt", QByteArray("nul\0name", 8),
                           "ctrl\xc2\x9b" "2J.txt", "ctrl\nline.txt", "ctrl\xe2\x80\xaetxt.exe",
                           "ctrl\\n::\\nlistfile", QByteArray(300, 'x'), "sub/../../../up.txt"};
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    device.putdevicefile(ebook + QStringLiteral("book.txt"), "book");
    device.putdevicefile(photos + QStringLiteral("p.jpg"), "photo");

    RecordingView view;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);
    QVERIFY(view.linesStartingWith(QStringLiteral("Refused: ")).size() >= faults.hostileNames.size());
    QVERIFY(run.stats().refused >= faults.hostileNames.size());
    // Nothing landed outside the target, and the good files are there.
    QCOMPARE(DeviceFixture::filesbelow(device.targetpath() + QStringLiteral("/..")),
             QStringList() << DeviceFixture::filesbelow(device.targetpath() + QStringLiteral("/.."))
                                  .filter(QRegularExpression(QStringLiteral("^/(device|mirror)/"))));
    QVERIFY(!QFile::exists(device.targetpath() + QStringLiteral("/escaped.txt")));
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/absolute.txt")));
    for (const QString &file : DeviceFixture::filesbelow(device.targetpath()))
        QVERIFY2(!file.contains(QLatin1String("escaped")) && !file.contains(QLatin1String("up.txt"))
                     && !file.contains(QLatin1String("ctrl")),
                 qPrintable(file));
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(ebook + QStringLiteral("book.txt"))), QByteArray("book"));
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(photos + QStringLiteral("p.jpg"))), QByteArray("photo"));
}

void TestMirrorRun::protocolErrorsEndTheRun_data()
{
    QTest::addColumn<int>("transfer");
    QTest::addColumn<int>("badlength");
    using T = DeviceFaults::Transfer;
    using B = DeviceFaults::BadLength;
    QTest::newRow("negative file length") << int(T::File) << int(B::Negative);
    QTest::newRow("non-numeric file length") << int(T::File) << int(B::NonNumeric);
    QTest::newRow("non-numeric listing length") << int(T::Listing) << int(B::NonNumeric);
}

void TestMirrorRun::protocolErrorsEndTheRun()
{
    QFETCH(int, transfer);
    QFETCH(int, badlength);
    DeviceFaults faults;
    faults.badLengthOn = DeviceFaults::Transfer(transfer);
    faults.badLength = DeviceFaults::BadLength(badlength);
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    device.putdevicefile(ebook + QStringLiteral("book.txt"), "book");
    RecordingView view;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, device), RunOutcome::ProtocolError);
    QVERIFY(!view.linesStartingWith(QStringLiteral("Protocol error: ")).isEmpty());
    QVERIFY(run.isIdle());
    QVERIFY(view.ends.last().failure.startsWith(QLatin1String("Protocol error: ")));
    QVERIFY(!QFile::exists(device.mirrorpath(ebook + QStringLiteral("book.txt"))));
}

void TestMirrorRun::interruptedDownloadKeepsPreviousCopy()
{
    DeviceFaults faults;
    faults.closeDuring = DeviceFaults::Transfer::File;
    faults.closeAfterBytes = 100000;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    const QByteArray fresh = DeviceFixture::pattern(500000, 7);
    device.putdevicefile(notes + QStringLiteral("big.bin"), fresh);
    const QByteArray previous = "the previous good copy";
    DeviceFixture::writefile(device.mirrorpath(notes + QStringLiteral("big.bin")), previous);

    RecordingView view;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, device), RunOutcome::ConnectionLost);
    QVERIFY(!view.linesStartingWith(QStringLiteral("Connection lost: ")).isEmpty());
    QVERIFY(view.linesStartingWith(QStringLiteral("Downloaded: ")).isEmpty());
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(notes + QStringLiteral("big.bin"))), previous);
    QCOMPARE(QDir(device.mirrorpath(notes)).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("big.bin")});

    // The device behaves again: the next run completes the mirror.
    device.simulator->setFaults({});
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(notes + QStringLiteral("big.bin"))), fresh);
}

void TestMirrorRun::runEndingWhileDroppingAFileLeavesNextRunIntact()
{
    DeviceFaults faults;
    faults.closeDuring = DeviceFaults::Transfer::File;
    faults.closeAfterBytes = 50000;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    const QString lib = QStringLiteral("/usr/local/eTablet/lib/");
    const QByteArray content = DeviceFixture::pattern(200000, 12);
    device.putdevicefile(lib + QStringLiteral("blocked.bin"), content);
    // A folder stands where the file should go: its bytes are read and dropped.
    QVERIFY(QDir().mkpath(device.mirrorpath(lib + QStringLiteral("blocked.bin"))));

    RecordingView view;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, device), RunOutcome::ConnectionLost);
    QCOMPARE(view.linesStartingWith(QStringLiteral("Download failed: "))
                 .filter(QStringLiteral(": cannot create it: "))
                 .size(),
             1);

    QVERIFY(QDir(device.mirrorpath(lib + QStringLiteral("blocked.bin"))).removeRecursively());
    device.simulator->setFaults({});
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(lib + QStringLiteral("blocked.bin"))), content);
}

void TestMirrorRun::deviceThatDoesNotGreetInTimeEndsTheTry()
{
    DeviceFaults faults;
    faults.singleGreeting = true;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    RecordingView view;
    RunOptions options = device.options();
    options.greeting = std::chrono::milliseconds(300);
    MirrorRun run(view);
    QSignalSpy greeted(&run, &MirrorRun::deviceGreeted);
    QCOMPARE(runmirror(run, view, options), RunOutcome::ConnectFailed);
    QVERIFY(view.log.contains(QStringLiteral("Connect failed: the device at \"127.0.0.1\" did not greet within 0.3 seconds")));
    QCOMPARE(view.linesStartingWith(QStringLiteral("Hint: ")).size(), 1);
    QCOMPARE(greeted.size(), 0);

    // A device that greets at once goes on as usual, however short the greeting limit.
    device.simulator->setFaults({});
    QCOMPARE(runmirror(run, view, options), RunOutcome::Completed);
    QCOMPARE(greeted.size(), 1);
}

void TestMirrorRun::stalledDeviceEndsRun()
{
    DeviceFaults faults;
    faults.stall = true;
    faults.stallOnlyRequest = 2;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    RecordingView view;
    RunOptions options = device.options();
    MirrorRun run(view);
    options.inactivity = std::chrono::milliseconds(300);
    QCOMPARE(runmirror(run, view, options), RunOutcome::Stalled);
    QVERIFY(view.log.contains(QLatin1String("The device has not answered for 0.3 seconds; giving up.")));
    QVERIFY(run.isIdle());
}

void TestMirrorRun::failedLocalWriteIsNotReportedAsDownloaded()
{
    DeviceFixture device;
    QVERIFY(device.listen());
    // A folder of the table that no other listed folder holds: listed once.
    const QString lib = QStringLiteral("/usr/local/eTablet/lib/");
    device.putdevicefile(lib + QStringLiteral("big.bin"), DeviceFixture::pattern(300000, 8));
    device.putdevicefile(photos + QStringLiteral("small.jpg"), "small");
    DeviceFixture::writefile(device.mirrorpath(lib + QStringLiteral("big.bin")), "old");

    // Files may not grow past 100000 bytes: the write fails as on a full disk.
    struct rlimit original;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &original), 0);
    const auto previoushandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = original;
    limited.rlim_cur = 100000;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    RecordingView view;
    MirrorRun run(view);
    const RunOutcome outcome = runmirror(run, view, device);
    setrlimit(RLIMIT_FSIZE, &original);
    std::signal(SIGXFSZ, previoushandler);

    QCOMPARE(outcome, RunOutcome::Completed);
    QCOMPARE(view.linesStartingWith(QStringLiteral("Download failed: ")).size(), 1);
    QVERIFY(!view.log.contains(QStringLiteral("Downloaded: big.bin (300000 bytes)")));
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(lib + QStringLiteral("big.bin"))), QByteArray("old"));
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(photos + QStringLiteral("small.jpg"))), QByteArray("small"));
    QCOMPARE(run.stats().failed, 1);
}

void TestMirrorRun::targetThatCannotTakeFilesEndsTheRun_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a file where the target should be") << "file" << "Not a directory";
    QTest::newRow("a target that may not be written") << "readonly" << "Permission denied";
    QTest::newRow("a full file system") << "full" << "No space left on device";
    QTest::newRow("a read-only file system") << "read-only file system" << "Read-only file system";
}

void TestMirrorRun::targetThatCannotTakeFilesEndsTheRun()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);

    // Setup: a device with files in two folders, and a target that cannot take them.
    DeviceFixture device;
    QVERIFY(device.listen());
    putsmalltree(device);
    RunOptions options = device.options();
    QTemporaryDir place;
    QString unmount;
    std::unique_ptr<SmallFileSystem> readonly;
    if (fault == QLatin1String("read-only file system")) {
        options.targetfolder = place.filePath(QStringLiteral("mirror"));
        QVERIFY(QDir().mkpath(options.targetfolder));
        readonly = std::make_unique<SmallFileSystem>(options.targetfolder, 64, true);
        if (!readonly->mounted())
            QSKIP(readonly->reason().constData());
    } else if (fault == QLatin1String("file")) {
        QVERIFY(writefile(place.filePath(QStringLiteral("afile")), "a file"));
        options.targetfolder = place.filePath(QStringLiteral("afile/mirror"));
    } else if (fault == QLatin1String("readonly")) {
        if (::geteuid() == 0)
            QSKIP("root may write anywhere");
        options.targetfolder = place.filePath(QStringLiteral("mirror"));
        QVERIFY(QDir().mkpath(options.targetfolder));
        QVERIFY(QFile::setPermissions(options.targetfolder, QFile::ReadOwner | QFile::ExeOwner));
    } else {
        // A file system of 64 KiB, where the machine lets the test mount one.
        options.targetfolder = place.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(options.targetfolder));
        if (QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                               QStringLiteral("size=64k"), QStringLiteral("tmpfs"), options.targetfolder})
            != 0)
            QSKIP("no tmpfs can be mounted here");
        unmount = options.targetfolder;
        device.putdevicefile(notes + QStringLiteral("big.bin"), DeviceFixture::pattern(200000, 13));
    }
    const auto cleanup = qScopeGuard([&unmount] {
        if (!unmount.isEmpty())
            QProcess::execute(QStringLiteral("umount"), {unmount});
    });

    // Action.
    RecordingView view;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, options), RunOutcome::LocalError);

    // Verify: the run stops at the first file it cannot store, with the system's reason.
    const QStringList stop = view.linesStartingWith(QStringLiteral("The mirror in \"%1\" cannot take files: ").arg(options.targetfolder));
    QCOMPARE(stop.size(), 1);
    QVERIFY2(stop.first().contains(reason), qPrintable(stop.first()));
    QVERIFY(view.ends.last().failure.startsWith(QStringLiteral("The mirror in")));
    if (fault == QLatin1String("full")) {
        QCOMPARE(view.linesStartingWith(QStringLiteral("Download failed: ")).size(), 1);
        // Nothing is asked for after the file that could not be stored.
        QVERIFY(device.countrequests(QStringLiteral("downloadfile")) <= run.stats().downloaded + 1);
    } else {
        // A target that cannot take the run's lock stops it before the device is asked anything.
        QCOMPARE(view.linesStartingWith(QStringLiteral("Download failed: ")).size(), 0);
        QCOMPARE(device.requestwords(), QStringList());
    }
    QVERIFY(view.log.last().startsWith(QStringLiteral("Summary: FAILED, the mirror could not be written or read; ")));
}

void TestMirrorRun::mirrorFolderThatTakesNoFilesFailsAlone_data()
{
    QTest::addColumn<bool>("readonly"); // or full
    QTest::addColumn<QString>("reason");
    QTest::newRow("a read-only file system on one mirror folder") << true << "Read-only file system";
    QTest::newRow("a full file system on one mirror folder") << false << "No space left on device";
}

void TestMirrorRun::mirrorFolderThatTakesNoFilesFailsAlone()
{
    QFETCH(bool, readonly);
    QFETCH(QString, reason);

    // Setup: a device with files in three folders; a small file system, full
    // or read-only, mounted on the mirror's photos folder.
    DeviceFixture device;
    QVERIFY(device.listen());
    putsmalltree(device);
    const QString mounted = device.targetpath() + QStringLiteral("/download") + photos;
    QVERIFY(QDir().mkpath(mounted));
    SmallFileSystem small(mounted, 64, readonly);
    if (!small.mounted())
        QSKIP(small.reason().constData());
    if (!readonly)
        QVERIFY(small.fill());

    // Action.
    RecordingView view;
    MirrorRun run(view);
    const RunOutcome outcome = runmirror(run, view, device);

    // Verify: the photos fail with the reason, the other folders are mirrored, and the run completes.
    QCOMPARE(outcome, RunOutcome::Completed);
    QCOMPARE(run.stats().failed, 2);
    QCOMPARE(run.stats().downloaded, 3);
    for (const QString &file : {ebook + QStringLiteral("book.txt"), notes + QStringLiteral("n1.note")})
        QCOMPARE(DeviceFixture::readfile(device.mirrorpath(file)), DeviceFixture::readfile(device.devicepath() + file));
    const QStringList failed = view.linesStartingWith(QStringLiteral("Download failed: "));
    QCOMPARE(failed.size(), 2);
    for (const QString &line : failed) {
        QVERIFY2(line.contains(QLatin1String("Camera/")), qPrintable(line));
        QVERIFY2(line.contains(reason), qPrintable(line));
    }
    QVERIFY(view.linesStartingWith(QStringLiteral("The mirror in ")).isEmpty());
    QVERIFY(!QFileInfo::exists(device.mirrorpath(photos + QStringLiteral("Camera/a.jpg"))));
    // A file system found full or read-only is not asked to take another file.
    QVERIFY(device.countrequests(QStringLiteral("downloadfile")) <= 4);
    QCOMPARE(TargetFixture::entries(device.targetpath() + QStringLiteral("/.vellumsync/tmp")), QStringList());
}

void TestMirrorRun::staleTemporaryFilesAreRemoved()
{
    // Setup: a device file named like a staged file, in the folder listed line by line
    // and in one listed as XML; what a hard kill in the middle of a download leaves in
    // the tool's own folder; and a file of the user's named alike in the mirror.
    DeviceFixture device;
    QVERIFY(device.listen());
    const QString staged = QStringLiteral(".vellumsync-0123456789ab.part");
    device.putdevicefile(ebook + QStringLiteral("book.txt"), "a small book\n");
    device.putdevicefile(ebook + staged, "a device file\n");
    device.putdevicefile(notes + staged, "a note\n");
    const QString folder = device.targetpath() + QStringLiteral("/download") + ebook;
    const QString tool = device.targetpath() + QStringLiteral("/.vellumsync/tmp/");
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(tool));
    QVERIFY(writefile(tool + QStringLiteral(".vellumsync-ba9876543210.part"), "half a book"));
    QVERIFY(writefile(folder + QStringLiteral(".vellumsync-fedcba987654.part"), "the user's"));

    // Action: two runs.
    RecordingView view;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);
    QCOMPARE(view.log.count(QStringLiteral("Removed 1 temporary files left by an interrupted run.")), 1);
    device.simulator->clearReceivedRequests();
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);

    // Verify: the device's files are mirrored like any other and stay; the
    // user's file is theirs (not on the device, so named as such); only the
    // tool's own folder was cleaned.
    QCOMPARE(DeviceFixture::filesbelow(folder),
             (QStringList{staged, QStringLiteral(".vellumsync-fedcba987654.part"), QStringLiteral("book.txt")}));
    QCOMPARE(readfile(folder + staged), QByteArray("a device file\n"));
    QCOMPARE(readfile(device.mirrorpath(notes + staged)), QByteArray("a note\n"));
    QCOMPARE(readfile(folder + QStringLiteral(".vellumsync-fedcba987654.part")), QByteArray("the user's"));
    QCOMPARE(DeviceFixture::filesbelow(tool), QStringList());
    QCOMPARE(device.countrequests(QStringLiteral("downloadfile")), 0);
    QCOMPARE(run.stats().present, 3);
    // Of both runs, the user's file is the one the device does not list.
    QStringList gone;
    for (const FileRecord &record : view.records) {
        if (record.outcome == FileRecord::Outcome::Gone)
            gone << record.localpath;
    }
    QCOMPARE(gone, QStringList(2, folder + QStringLiteral(".vellumsync-fedcba987654.part")));
}

void TestMirrorRun::replacedCopiesAreKept_data()
{
    QTest::addColumn<bool>("keep");
    QTest::newRow("kept") << true;
    QTest::newRow("not kept") << false;
}

void TestMirrorRun::replacedCopiesAreKept()
{
    QFETCH(bool, keep);
    // Setup: a mirrored copy whose file changed length on the device, and
    // three earlier runs' version folders.
    DeviceFixture device;
    QVERIFY(device.listen());
    device.putdevicefile(notes + QStringLiteral("n1.note"), "the new text");
    device.putdevicefile(notes + QStringLiteral("n2.note"), "unchanged");
    DeviceFixture::writefile(device.mirrorpath(notes + QStringLiteral("n1.note")), "old");
    DeviceFixture::writefile(device.mirrorpath(notes + QStringLiteral("n2.note")), "unchanged");
    const QString versions = device.targetpath() + QStringLiteral("/versions/");
    int number = 0;
    for (const char *run : {"2024-01-01_080000", "2024-02-01_080000", "2024-03-01_080000"}) {
        DeviceFixture::writefile(
            versions + QLatin1String(run) + QStringLiteral("/download") + notes + QStringLiteral("x.note"), run);
        DeviceFixture::writefile(versions + QLatin1String(run) + QStringLiteral("/.vellumsync-run"),
                                 "vellumsync run folder\nrun " + QByteArray::number(++number) + "\nstart 2024-01-01T08:00:00Z\n");
    }
    DeviceFixture::writefile(versions + QStringLiteral("keep me/a.txt"), "not a run folder");

    // Action.
    RecordingView view;
    RunOptions options = device.options();
    options.keepversions = keep;
    options.keepversionruns = 2;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, options), RunOutcome::Completed);

    // Verify: the new copy in place, the old one under this run's folder, by a
    // rename; only the newest two run folders kept.
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(notes + QStringLiteral("n1.note"))), QByteArray("the new text"));
    QStringList runs = QDir(versions).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    QVERIFY(runs.removeOne(QStringLiteral("keep me")));
    QCOMPARE(runs.size(), 2);
    if (keep) {
        QCOMPARE(runs.first(), QStringLiteral("2024-03-01_080000"));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d_\\d{6}$")).match(runs.last()).hasMatch());
        QCOMPARE(DeviceFixture::filesbelow(versions + runs.last()),
                 QStringList({QStringLiteral("/.vellumsync-run"),
                              QStringLiteral("/download") + notes + QStringLiteral("n1.note")}));
        QVERIFY(readfile(versions + runs.last() + QStringLiteral("/.vellumsync-run"))
                    .startsWith(QLatin1String("vellumsync run folder\nrun 4\nstart ")));
        QCOMPARE(DeviceFixture::readfile(versions + runs.last() + QStringLiteral("/download") + notes
                                         + QStringLiteral("n1.note")),
                 QByteArray("old"));
        QCOMPARE(run.stats().versionskept, 1);
    } else {
        QCOMPARE(runs, (QStringList{QStringLiteral("2024-02-01_080000"), QStringLiteral("2024-03-01_080000")}));
        QCOMPARE(run.stats().versionskept, 0);
    }
    QCOMPARE(view.log.count(QStringLiteral("Removed %1 old version folders; the newest 2 are kept.").arg(keep ? 2 : 1)), 1);
}

void TestMirrorRun::filesGoneFromTheDeviceAreReported()
{
    DeviceFixture device;
    QVERIFY(device.listen());
    putsmalltree(device);
    RecordingView view;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);
    QCOMPARE(run.stats().gone, 0);

    // Two files leave the device; the mirror keeps them and says so, naming
    // each by its place below the target.
    QVERIFY(QFile::remove(device.devicepath() + photos + QStringLiteral("Camera/a.jpg")));
    QVERIFY(QFile::remove(device.devicepath() + notes + QStringLiteral("n1.note")));
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);
    const QString keeps = QStringLiteral(" (the mirror keeps it; later runs only count it)");
    QCOMPARE(view.linesStartingWith(QStringLiteral("Not on the device any more: ")),
             (QStringList{QStringLiteral("Not on the device any more: download") + photos + QStringLiteral("Camera/a.jpg") + keeps,
                          QStringLiteral("Not on the device any more: download") + notes + QStringLiteral("n1.note") + keeps}));
    QCOMPARE(run.stats().gone, 2);
    QVERIFY(QFile::exists(device.mirrorpath(notes + QStringLiteral("n1.note"))));
    // The records: where each listed file is on the device, and the gone ones belong to no folder.
    QStringList devicepaths;
    for (const FileRecord &record : view.records) {
        if (record.outcome == FileRecord::Outcome::Gone)
            QCOMPARE(record.folderid, -1);
        else
            devicepaths << record.devicepath;
    }
    QVERIFY(devicepaths.contains(photos + QStringLiteral("Camera/2024/") + QStringLiteral("日本.jpg")));
    QVERIFY(devicepaths.contains(ebook + QStringLiteral("book.txt")));
    QVERIFY(devicepaths.filter(QStringLiteral("//")).isEmpty());
    QVERIFY2(view.log.last().contains(QLatin1String("; 2 mirrored files no longer on the device (kept); ")),
             qPrintable(view.log.last()));

    // The next run counts them without naming them again; its records still hold them.
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);
    QVERIFY(view.linesStartingWith(QStringLiteral("Not on the device any more: ")).isEmpty());
    QCOMPARE(run.stats().gone, 2);
    QVERIFY2(view.log.last().contains(QLatin1String("; 2 mirrored files no longer on the device (kept); ")),
             qPrintable(view.log.last()));
    int namedbefore = 0;
    for (const FileRecord &record : view.records)
        namedbefore += record.outcome == FileRecord::Outcome::Gone && record.namedbefore ? 1 : 0;
    QCOMPARE(namedbefore, 2);

    // A third goes: only that one is named.
    QVERIFY(QFile::remove(device.devicepath() + ebook + QStringLiteral("book.txt")));
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);
    QCOMPARE(view.linesStartingWith(QStringLiteral("Not on the device any more: ")),
             QStringList{QStringLiteral("Not on the device any more: download") + ebook + QStringLiteral("book.txt") + keeps});
    QCOMPARE(run.stats().gone, 3);
    device.putdevicefile(ebook + QStringLiteral("book.txt"), "a small book\n");

    // A run whose listings were not all read says nothing about what is gone.
    DeviceFaults faults;
    faults.malformedListing = DeviceFaults::MalformedListing::BrokenXml;
    faults.listingFaultFolder = 2;
    device.simulator->setFaults(faults);
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);
    QVERIFY(view.linesStartingWith(QStringLiteral("Not on the device any more: ")).isEmpty());
    QCOMPARE(run.stats().gone, 0);
}

void TestMirrorRun::refetchedFilesComeAgain()
{
    DeviceFixture device;
    QVERIFY(device.listen());
    putsmalltree(device);
    RecordingView view;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);

    // Edited on the device, same length: only a refetch picks it up.
    device.putdevicefile(notes + QStringLiteral("n1.note"), DeviceFixture::pattern(700, 40));
    device.putdevicefile(ebook + QStringLiteral("book.txt"), "a smell book\n");
    device.simulator->clearReceivedRequests();
    RunOptions options = device.options();
    options.refetch = QStringList{QStringLiteral("*.note"), QStringLiteral("download/eTablet/var/ebook/*.txt")};
    QCOMPARE(runmirror(run, view, options), RunOutcome::Completed);
    QStringList paths;
    for (const QByteArray &request : device.simulator->receivedRequests()) {
        if (request.startsWith("downloadfile"))
            paths << QString::fromUtf8(request.mid(request.indexOf("Path=") + 5).split('\n').first());
    }
    paths.sort();
    // The e-book folder is listed line by line, the notes folder as XML (its files under "/").
    QCOMPARE(paths, (QStringList{QStringLiteral("/n1.note"), QStringLiteral("Märchen über Schnee.txt"),
                                 QStringLiteral("book.txt")}));
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(notes + QStringLiteral("n1.note"))),
             DeviceFixture::pattern(700, 40));
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(ebook + QStringLiteral("book.txt"))),
             QByteArray("a smell book\n"));
    // The fairy tale came again with the same bytes: no second copy of it is kept.
    QCOMPARE(run.stats().versionskept, 2);
}

void TestMirrorRun::finishingDuringUploadAbandonsIt()
{
    DeviceFaults faults;
    faults.slowData = true;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    const QString upload = device.targetpath() + QStringLiteral("/upload") + music;
    DeviceFixture::writefile(upload + QStringLiteral("long.mp3"), DeviceFixture::pattern(20 * 1024 * 1024, 10));
    RecordingView view;
    RunOptions options = device.options();
    options.upload = true;
    options.targetfolder = device.targetpath();
    MirrorRun run(view);
    QSignalSpy requests(device.simulator.get(), &DeviceSimulator::requestReceived);
    QSignalSpy finished(&run, &MirrorRun::runFinished);
    QVERIFY(run.startrun(options));
    QVERIFY(QTest::qWaitFor([&] { return device.countrequests(QStringLiteral("uploadfile")) == 1; }, 20000));
    // Its bytes are leaving.
    QVERIFY(QTest::qWaitFor([&] {
        return !view.progresses.isEmpty() && view.progresses.last().activity == RunProgress::Activity::Uploading
            && view.progresses.last().transferdone > 0;
    }, 5000));
    run.finishrun();
    QVERIFY(!run.isRunning());
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(0).value<RunOutcome>(), RunOutcome::Abandoned);
    QVERIFY(run.isIdle());
    QTest::qWait(100); // let any stray socket event arrive: nothing may touch the released upload
    QCOMPARE(finished.size(), 1);
}

void TestMirrorRun::uploadFileShorterThanAnnouncedIsAFailure()
{
    DeviceFixture device;
    QVERIFY(device.listen());
    const QString source = device.targetpath() + QStringLiteral("/upload") + music + QStringLiteral("shrinking.mp3");
    DeviceFixture::writefile(source, DeviceFixture::pattern(100000, 11));
    // The file loses its second half after its size went out in the request.
    QObject::connect(device.simulator.get(), &DeviceSimulator::requestReceived, [&source](const QByteArray &request) {
        if (request.startsWith("uploadfile"))
            QFile::resize(source, 50000);
    });
    RecordingView view;
    RunOptions options = device.options();
    options.upload = true;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, options), RunOutcome::LocalError);
    QVERIFY(view.log.contains(QStringLiteral("Upload failed: \"%1\" could not be read whole (50000 of 100000 bytes)").arg(source)));
    QVERIFY(view.linesStartingWith(QStringLiteral("Uploaded: ")).isEmpty());
    QVERIFY(!QFile::exists(device.devicepath() + music + QStringLiteral("shrinking.mp3")));
}

void TestMirrorRun::debugLinesAndDump()
{
    DeviceFixture device;
    QVERIFY(device.listen());
    device.putdevicefile(ebook + QStringLiteral("book.txt"), "book");
    device.putdevicefile(photos + QStringLiteral("Camera/a.jpg"), "jpg");
    RecordingView view;
    RunOptions options = device.options();
    options.debug = true;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, options), RunOutcome::Completed);
    QVERIFY(view.log.contains(QLatin1String("File: book.txt")));
    QVERIFY(view.log.contains(QLatin1String("XFile: a.jpg")));
    QVERIFY(view.log.contains(QStringLiteral("  Foldername: ") + device.targetpath()
                              + QStringLiteral("/download/eTablet/var/photos/Camera/")));
    QVERIFY(view.log.contains(QStringLiteral("Path create: ") + device.targetpath()
                              + QStringLiteral("/download/eTablet/var/ebook/")));
    QVERIFY(DeviceFixture::readfile(device.targetpath() + QStringLiteral("/0.txt")).startsWith(QLatin1String("<?xml")));
    QVERIFY(QDir(run.debugFolderName()).exists());
    QDir(run.debugFolderName()).removeRecursively();
}

void TestMirrorRun::dryRunCreatesNothing()
{
    DeviceFixture device;
    QVERIFY(device.listen());
    putsmalltree(device);
    DeviceFixture::writefile(device.mirrorpath(ebook + QStringLiteral("book.txt")), "a small book\n");
    const QStringList before = DeviceFixture::filesbelow(device.targetpath());

    RecordingView view;
    RunOptions options = device.options();
    options.debug = true;
    MirrorRun run(view);
    options.dryrun = true;
    QCOMPARE(runmirror(run, view, options), RunOutcome::Completed);
    QCOMPARE(device.countrequests(QStringLiteral("downloadfile")), 0);
    QCOMPARE(DeviceFixture::filesbelow(device.targetpath()), before);
    // Not even the tool's own folder: a dry run takes no lock.
    QCOMPARE(QDir(device.targetpath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("download")});
    QCOMPARE(view.linesStartingWith(QStringLiteral("Would download: ")).size(), 4);
    QCOMPARE(run.stats().tofetch, 4);

    // A real run then downloads exactly what the dry run listed.
    RecordingView realview;
    RunOptions realoptions = device.options();
    MirrorRun realrun(realview);
    QCOMPARE(runmirror(realrun, realview, realoptions), RunOutcome::Completed);
    QCOMPARE(realrun.stats().downloaded, 4);
}

void TestMirrorRun::oneRunPerTarget_data()
{
    QTest::addColumn<bool>("sametarget");
    QTest::addColumn<bool>("dryrun");
    QTest::addColumn<RunOutcome>("outcome");

    QTest::newRow("a second run on the target") << true << false << RunOutcome::TargetBusy;
    QTest::newRow("a dry run on the target") << true << true << RunOutcome::Completed;
    QTest::newRow("a run on another target") << false << false << RunOutcome::Completed;
}

void TestMirrorRun::oneRunPerTarget()
{
    QFETCH(bool, sametarget);
    QFETCH(bool, dryrun);
    QFETCH(RunOutcome, outcome);

    // Setup: a run holds its target while its device keeps it waiting.
    DeviceFaults stalling;
    stalling.stall = true;
    DeviceFixture slow(stalling);
    QVERIFY(slow.listen());
    putsmalltree(slow);
    RecordingView firstview;
    MirrorRun first(firstview);
    QSignalSpy firstfinished(&first, &MirrorRun::runFinished);
    QVERIFY(first.startrun(slow.options()));
    QVERIFY(QTest::qWaitFor([&slow] { return slow.countrequests(QStringLiteral("listfile")) == 1; }, 5000));
    DeviceFixture::writefile(slow.mirrorpath(ebook + QStringLiteral("book.txt")), "kept as it is\n");
    for (const char *run : {"2026-01-01_100000", "2026-01-02_100000"})
        DeviceFixture::writefile(slow.targetpath() + QStringLiteral("/versions/") + QLatin1String(run)
                                     + QStringLiteral("/download") + ebook + QStringLiteral("book.txt"),
                                 "earlier\n");

    // Action: another run, on the same target or not, against a device of its own.
    DeviceFixture other;
    QVERIFY(other.listen());
    putsmalltree(other);
    RunOptions options = other.options();
    if (sametarget)
        options.targetfolder = slow.targetpath();
    options.dryrun = dryrun;
    options.keepversionruns = 1;
    RecordingView view;
    MirrorRun second(view);
    QCOMPARE(runmirror(second, view, options, 10000), outcome);

    // Verify.
    QVERIFY(first.isRunning());
    QVERIFY(firstfinished.isEmpty());
    QVERIFY(second.isIdle());
    if (outcome == RunOutcome::TargetBusy) {
        // It never reached its device, wrote nothing, and said who holds the target.
        QCOMPARE(other.requestwords(), QStringList());
        const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        const QString said = QStringLiteral("The target folder \"%1\" is in use by another run: %2 (process %3), since ")
                                 .arg(slow.targetpath(), program)
                                 .arg(QCoreApplication::applicationPid());
        QCOMPARE(view.linesStartingWith(said).size(), 1);
        QVERIFY2(view.log.last().startsWith(QLatin1String("Summary: FAILED, another run is using the target folder; took ")),
                 qPrintable(view.log.last()));
        QVERIFY(view.ends.last().failure.startsWith(QLatin1String("The target folder ")));
        // Not even the earlier copies are pruned by a run that did not start.
        QCOMPARE(
            DeviceFixture::filesbelow(slow.targetpath()),
            QStringList({QStringLiteral("/.vellumsync/lock"),
                         QStringLiteral("/download") + ebook + QStringLiteral("book.txt"),
                         QStringLiteral("/versions/2026-01-01_100000/download") + ebook + QStringLiteral("book.txt"),
                         QStringLiteral("/versions/2026-01-02_100000/download") + ebook + QStringLiteral("book.txt")}));
        QCOMPARE(readfile(slow.mirrorpath(ebook + QStringLiteral("book.txt"))), QByteArray("kept as it is\n"));
    } else if (dryrun) {
        // It runs beside the other and lists what differs, its book included.
        QCOMPARE(view.linesStartingWith(QStringLiteral("Would download: ")).size(), 5);
        QCOMPARE(readfile(slow.mirrorpath(ebook + QStringLiteral("book.txt"))), QByteArray("kept as it is\n"));
    } else {
        QCOMPARE(second.stats().downloaded, 5);
    }

    // Once the first run ends, the target is free for the next.
    first.finishrun();
    RecordingView nextview;
    MirrorRun next(nextview);
    RunOptions nextoptions = other.options();
    nextoptions.targetfolder = slow.targetpath();
    QCOMPARE(runmirror(next, nextview, nextoptions), RunOutcome::Completed);
    QCOMPARE(readfile(slow.mirrorpath(photos + QStringLiteral("Camera/a.jpg"))), DeviceFixture::pattern(3000, 2));
}

void TestMirrorRun::sameBytesAgainPileNothingUp()
{
    // Setup: a note whose listing gives another size than the device serves:
    // it is fetched on every run, with the same bytes every time.
    DeviceFaults faults;
    faults.listedSizeText = QByteArray("5");
    faults.listingFaultFolder = 5;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    device.putdevicefile(notes + QStringLiteral("n1.note"), "thirteen byte");
    device.putdevicefile(ebook + QStringLiteral("book.txt"), "a small book\n");

    // Action: three runs, the book changed on the device before the last.
    RecordingView view;
    MirrorRun run(view);
    for (int round = 0; round < 3; ++round) {
        if (round == 2)
            device.putdevicefile(ebook + QStringLiteral("book.txt"), "a longer book\n");
        QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);
        QCOMPARE(run.stats().downloaded, round == 1 ? 1 : 2);
    }

    // Verify: one earlier copy, the book's; none of the note, which never changed.
    QCOMPARE(readfile(device.mirrorpath(notes + QStringLiteral("n1.note"))), QByteArray("thirteen byte"));
    QVERIFY(view.log.contains(
        QLatin1String("n1.note came with the same bytes as its mirrored copy, which stays as it is; no earlier "
                      "copy is kept.")));
    QCOMPARE(run.stats().versionskept, 1);
    const QStringList runs =
        QDir(device.targetpath() + QStringLiteral("/versions")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(runs.size(), 1);
    QCOMPARE(DeviceFixture::filesbelow(device.targetpath() + QStringLiteral("/versions/") + runs.first()),
             QStringList({QStringLiteral("/.vellumsync-run"),
                          QStringLiteral("/download") + ebook + QStringLiteral("book.txt")}));
}

void TestMirrorRun::versionsThatTakeNoCopyFailOnlyThoseFiles_data()
{
    QTest::addColumn<QString>("versions");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a file") << "file" << "is not a folder";
    QTest::newRow("a link out of the target") << "link" << "is a symbolic link, not a folder";
}

void TestMirrorRun::versionsThatTakeNoCopyFailOnlyThoseFiles()
{
    QFETCH(QString, versions);
    QFETCH(QString, reason);

    // Setup: a mirrored note whose file grew on the device, a new photo, and
    // a versions/ that takes no copy.
    DeviceFixture device;
    QVERIFY(device.listen());
    device.putdevicefile(notes + QStringLiteral("n1.note"), "the new text");
    device.putdevicefile(photos + QStringLiteral("a.jpg"), "a photo");
    DeviceFixture::writefile(device.mirrorpath(notes + QStringLiteral("n1.note")), "old");
    QTemporaryDir outside;
    if (versions == QLatin1String("file"))
        QVERIFY(writefile(device.targetpath() + QStringLiteral("/versions"), "a file of the user's"));
    else
        QVERIFY(QFile::link(outside.path(), device.targetpath() + QStringLiteral("/versions")));

    RecordingView view;
    MirrorRun run(view);
    RunOptions options = device.options();
    options.keepversionruns = 1;
    QCOMPARE(runmirror(run, view, options), RunOutcome::Completed);

    // Verify: the note failed for that reason and stayed as it was; the photo came.
    const QStringList failed = view.linesStartingWith(QStringLiteral("Download failed: "));
    QCOMPARE(failed.size(), 1);
    QVERIFY2(
        failed.first().contains(QLatin1String("n1.note\": cannot store it: the copy it would replace cannot be kept ("))
            && failed.first().contains(reason)
            && failed.first().endsWith(QLatin1String("); that copy stays as it was")),
        qPrintable(failed.first()));
    QCOMPARE(readfile(device.mirrorpath(notes + QStringLiteral("n1.note"))), QByteArray("old"));
    QCOMPARE(readfile(device.mirrorpath(photos + QStringLiteral("a.jpg"))), QByteArray("a photo"));
    QCOMPARE(run.stats().failed, 1);
    QCOMPARE(run.stats().versionskept, 0);
    if (versions == QLatin1String("file"))
        QCOMPARE(readfile(device.targetpath() + QStringLiteral("/versions")), QByteArray("a file of the user's"));
    else
        QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void TestMirrorRun::folderThatTakesNoFilesBesideOthers()
{
    // Setup: files in three folders; the photos' folder of the mirror takes
    // none (as root, whom permissions do not stop, a file stands in its place).
    DeviceFixture device;
    QVERIFY(device.listen());
    putsmalltree(device);
    const QString blocked = device.targetpath() + QStringLiteral("/download") + photos;
    if (::geteuid() == 0) {
        QVERIFY(QDir().mkpath(device.targetpath() + QStringLiteral("/download/eTablet/var")));
        QVERIFY(writefile(blocked.chopped(1), "a file of the user's"));
    } else {
        QVERIFY(QDir().mkpath(blocked));
        QVERIFY(QFile::setPermissions(blocked, QFile::ReadOwner | QFile::ExeOwner));
    }

    RecordingView view;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);
    if (::geteuid() != 0)
        QFile::setPermissions(blocked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Verify: the photos failed with the reason, unasked; the others came.
    const QStringList failed = view.linesStartingWith(QStringLiteral("Download failed: "));
    QCOMPARE(failed.size(), 2);
    for (const QString &line : failed) {
        QVERIFY2(line.startsWith(QStringLiteral("Download failed: \"download") + photos + QStringLiteral("Camera/"))
                     && line.contains(QLatin1String(": its folder cannot be used: ")),
                 qPrintable(line));
        QVERIFY2(line.endsWith(::geteuid() == 0 ? QLatin1String("/download/eTablet/var/photos\" is not a folder")
                                                : QLatin1String("Permission denied")),
                 qPrintable(line));
    }
    QCOMPARE(run.stats().failed, 2);
    QCOMPARE(run.stats().downloaded, 3);
    QCOMPARE(device.countrequests(QStringLiteral("downloadfile")), 3);
    QCOMPARE(readfile(device.mirrorpath(ebook + QStringLiteral("book.txt"))), QByteArray("a small book\n"));
    QCOMPARE(readfile(device.mirrorpath(notes + QStringLiteral("n1.note"))), DeviceFixture::pattern(700, 4));
    if (::geteuid() == 0)
        QCOMPARE(readfile(blocked.chopped(1)), QByteArray("a file of the user's"));
    else
        QCOMPARE(DeviceFixture::filesbelow(blocked), QStringList());
    QVERIFY2(view.log.last().startsWith(QLatin1String("Summary: ")) && view.log.last().contains(QLatin1String(" failed (")),
             qPrintable(view.log.last()));
}

void TestMirrorRun::namesThatDifferOnlyInBytesThatAreNotUtf8()
{
    // Setup: two names of the line listing that differ only in a byte that is
    // not UTF-8 (Latin-1 e-acute and e-grave), and one that is UTF-8.
    DeviceFaults faults;
    faults.hostileNames = {"caf\xe9.txt", "caf\xe8.txt", "caf\xc3\xa9.txt"};
    faults.listingFaultFolder = 0;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    const QString folder = device.targetpath() + QStringLiteral("/download") + ebook;
    // Qt cannot name these files to remove them with the temporary folder.
    const auto cleanup = qScopeGuard([&] {
        for (const QByteArray &name : faults.hostileNames)
            ::unlink(QByteArray(QFile::encodeName(folder) + name).constData());
    });

    RecordingView view;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);

    // Verify: three files under exactly those bytes, each asked for under them.
    QVERIFY2(run.stats().clean(), qPrintable(view.log.join(QLatin1Char('\n'))));
    QCOMPARE(run.stats().downloaded, 3);
    QCOMPARE(run.stats().listedagain, 0);
    QCOMPARE(TargetFixture::entries(folder),
             QStringList({decodename("caf\xc3\xa9.txt"), decodename("caf\xe8.txt"), decodename("caf\xe9.txt")}));
    for (const QByteArray &name : faults.hostileNames) {
        QFile file;
        QVERIFY(file.open(::open(QByteArray(QFile::encodeName(folder) + name).constData(), O_RDONLY), QIODevice::ReadOnly,
                          QFileDevice::AutoCloseHandle));
        QCOMPARE(file.readAll(), faults.hostileContent);
    }
    QStringList asked;
    for (const QByteArray &request : device.simulator->receivedRequests()) {
        if (request.startsWith("downloadfile"))
            asked << QString::fromLatin1(request.mid(request.indexOf("Path=") + 5).split('\n').first().toHex());
    }
    asked.sort();
    QCOMPARE(asked, QStringList({QStringLiteral("636166c3a92e747874"), QStringLiteral("636166e82e747874"),
                                 QStringLiteral("636166e92e747874")}));
    // Shown with the byte written out.
    QVERIFY2(view.log.contains(QStringLiteral("Downloaded: download") + ebook + QStringLiteral("caf\\xe9.txt (43 bytes)")),
             qPrintable(view.log.join(QLatin1Char('\n'))));

    // A second run finds all three present.
    device.simulator->clearReceivedRequests();
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);
    QCOMPARE(device.countrequests(QStringLiteral("downloadfile")), 0);
    QCOMPARE(run.stats().present, 3);
}

void TestMirrorRun::listingsBoundedInMemoryTogether()
{
    // Setup: every listing padded to 20,000 bytes of one-byte files, and a
    // listing limit of 64 KiB: no listing is too long, but together they name
    // more files than 8 times that may take.
    DeviceFaults faults;
    faults.hugeListingBytes = 20000;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    putsmalltree(device);
    RunOptions options = device.options();
    options.maxlistingbytes = 64 * 1024;

    RecordingView view;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, options), RunOutcome::OverLimit);

    // Verify: the run stopped at the listing that went beyond, said so, asked
    // for no file and wrote none, and ended with its summary.
    const QStringList said = view.linesStartingWith(QStringLiteral(
        "The files listed in this run would take more than 524288 bytes of memory (8 times maxlisting) with the listing of folder "));
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().endsWith(QLatin1String("; the run stops.")), qPrintable(said.first()));
    QCOMPARE(device.countrequests(QStringLiteral("downloadfile")), 0);
    QVERIFY(device.countrequests(QStringLiteral("xmlfile")) < 14);
    QCOMPARE(DeviceFixture::filesbelow(device.targetpath()), QStringList{QStringLiteral("/.vellumsync/lock")});
    QCOMPARE(view.ends.size(), 1);
    QVERIFY(view.log.last().startsWith(QLatin1String("Summary: FAILED, the device listed more than the run holds; ")));

    // With the files' memory of the default limit, the same listings are mirrored.
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);
}

QTEST_GUILESS_MAIN(TestMirrorRun)
#include "tst_mirrorrun.moc"
