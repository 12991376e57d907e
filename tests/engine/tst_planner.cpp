// SPDX-License-Identifier: GPL-3.0-or-later
// What the run does next, decided against a local mirror in memory or in a
// temporary folder: no device, no sockets.

#include "fakemirror.h"
#include "localmirror.h"
#include "mirrorplanner.h"
#include "recordingview.h"
#include "testfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString ebookdir = QStringLiteral("/download/eTablet/var/ebook/");
const QString musicdir = QStringLiteral("/eTablet/var/music/");

// A line-based listing record of the e-book folder (folder 0).
QByteArray ebookrecord(const QByteArray &name, qint64 size)
{
    return QByteArray::number(size) + "\n0\n" + name + "\na\nb\\n";
}

// A planner over a fresh target folder, as at the start of a run.
struct Planning
{
    Planning(bool dryrun = false, bool upload = false)
    {
        options.targetfolder = folder.path();
        options.dryrun = dryrun;
        options.upload = upload;
        mirror.startrun(options.targetfolder, QDateTime::currentDateTime());
        started = planner.startrun(options);
        // A run that writes holds its target first, as the run controller does.
        if (!dryrun)
            started = started && mirror.hold() == LocalMirror::Hold::Held;
    }

    QString local(const QString &relative) const { return folder.path() + relative; }

    // Lists every folder: the e-book folder with these records, the others empty.
    Next listall(const QByteArray &ebooklisting)
    {
        Next next = planner.firstfolder();
        next = planner.listed(ebooklisting);
        for (int folder = 1; folder < 15; ++folder)
            next = planner.listed({});
        return next;
    }

    QTemporaryDir folder;
    RunOptions options;
    RecordingView view;
    QList<Next> later; // what follows work done off the event thread
    LocalMirror mirror;
    MirrorPlanner planner{view, mirror, [this](const Next &next) { later << next; }};
    bool started = false;
};

} // namespace

class TestPlanner : public QObject
{
    Q_OBJECT

private slots:
    void everyFolderInTableOrder();
    void listingHeldUntilNextRequest();
    void presentFilesAreDroppedAtTheHead_data();
    void presentFilesAreDroppedAtTheHead();
    void dryRunReportsAndCreatesNothing();
    void uploadCandidatesByExtensionAndDigest();
    void exploreBelowHighestFolderDoesNotStart();
    void wholePlansWithoutADisk_data();
    void wholePlansWithoutADisk();
};

void TestPlanner::everyFolderInTableOrder()
{
    Planning planning;
    QVERIFY(planning.started);
    MirrorPlanner &planner = planning.planner;
    QVERIFY(planner.firstfolder().step == (Step{Step::Code::ListFile, 0}));
    QVERIFY(!planner.listingxml());
    QList<int> folders;
    for (int i = 1; i < 15; ++i) {
        const Next next = planner.listed({});
        QCOMPARE(next.step.code, Step::Code::XmlFile);
        QVERIFY(planner.listingxml());
        folders << next.step.folder;
        if (next.step.folder == 4) {
            QCOMPARE(planner.folderstatus(), QStringLiteral("/download/eTablet/var/music/"));
            QCOMPARE(planner.folderlabel(),
                     QStringLiteral("folder 6 (%1/download/eTablet/var/music/)").arg(planning.folder.path()));
        }
    }
    QCOMPARE(folders, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));

    // Past the last folder, with nothing listed and Upload off: the end.
    QCOMPARE(planner.listed({}).step.code, Step::Code::Finish);
    QCOMPARE(planner.stats().folderslisted, 15);
    QCOMPARE(planning.view.log, QStringList{QStringLiteral("Device might have 0 downloadable items.")});
}

void TestPlanner::listingHeldUntilNextRequest()
{
    Planning planning;
    QVERIFY(planning.started);
    MirrorPlanner &planner = planning.planner;
    QVERIFY(QDir().mkpath(planning.local(ebookdir)));
    QVERIFY(writefile(planning.local(ebookdir + QStringLiteral("a.txt")), "0123456789"));
    planner.firstfolder();

    // The next folder is asked for before the listing is read.
    QCOMPARE(planner.listed(ebookrecord("a.txt", 10) + ebookrecord("b.txt", 5)).step,
             (Step{Step::Code::XmlFile, 1}));
    QCOMPARE(planner.stats().fileslisted, 0);
    QCOMPARE(planner.listinglabel(), QStringLiteral("folder 0 (%1)").arg(planning.local(ebookdir)));
    QVERIFY(!planner.readheldlisting());
    QCOMPARE(planner.stats().fileslisted, 2);
    QVERIFY(!planner.readheldlisting());
    QCOMPARE(planner.stats().fileslisted, 2);

    // A listing still held when the next one comes is read first, in order;
    // the last folder's listing is read at once, and the plan follows.
    QCOMPARE(planner.listed(ebookrecord("c.txt", 3)).step, (Step{Step::Code::XmlFile, 2}));
    Next next;
    for (int folder = 2; folder < 14; ++folder)
        next = planner.listed({});
    QCOMPARE(planner.stats().fileslisted, 3);
    next = planner.listed(ebookrecord("a.txt", 10));
    QCOMPARE(next.step.code, Step::Code::Download);
    const RunStats &stats = planner.stats();
    QCOMPARE(stats.fileslisted, 4);
    QCOMPARE(stats.folderslisted, 15);
    // a.txt is there with its length, and listed again by the last folder;
    // b.txt and c.txt are missing. The queue keeps the listings' order.
    QCOMPARE(stats.tofetch, 2);
    QCOMPARE(planner.currentdownload().filename, QStringLiteral("b.txt"));
    QCOMPARE(stats.present, 1);
}

void TestPlanner::presentFilesAreDroppedAtTheHead_data()
{
    QTest::addColumn<qint64>("localsize"); // -1: no local file
    QTest::addColumn<QByteArray>("listedsize");
    QTest::addColumn<bool>("requested");

    QTest::newRow("same length") << 10LL << QByteArray("10") << false;
    QTest::newRow("one byte more on the device") << 10LL << QByteArray("11") << true;
    QTest::newRow("one byte less on the device") << 10LL << QByteArray("9") << true;
    QTest::newRow("missing") << -1LL << QByteArray("10") << true;
    QTest::newRow("listed as empty") << 0LL << QByteArray("0") << true;
    // A size that does not convert never makes a file count as present,
    // also where no local copy is there either.
    QTest::newRow("size not a number, copy there") << 10LL << QByteArray("abc") << true;
    QTest::newRow("size not a number, nothing there") << -1LL << QByteArray("abc") << true;
    QTest::newRow("size with a carriage return") << 3LL << QByteArray("3\r") << true;
    QTest::newRow("negative size") << -1LL << QByteArray("-1") << true;
    QTest::newRow("size of 5 GiB, copy of 5 GiB") << 5368709120LL << QByteArray("5368709120") << false;
    QTest::newRow("size of 5 GiB, copy of 1 GiB") << 1073741824LL << QByteArray("5368709120") << true;
}

void TestPlanner::presentFilesAreDroppedAtTheHead()
{
    QFETCH(qint64, localsize);
    QFETCH(QByteArray, listedsize);
    QFETCH(bool, requested);

    Planning planning;
    if (localsize >= 0) {
        QVERIFY(QDir().mkpath(planning.local(ebookdir)));
        QFile copy(planning.local(ebookdir + QStringLiteral("a.txt")));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        QVERIFY(copy.resize(localsize)); // sparse: a large copy takes no room
    }
    const Next next = planning.listall(listedsize + "\n0\na.txt\na\nb\\n" + ebookrecord("b.txt", 5));
    QCOMPARE(next.step.code, Step::Code::Download);
    // Only the head is looked at: b.txt waits its turn.
    QCOMPARE(planning.planner.currentdownload().filename, requested ? QStringLiteral("a.txt") : QStringLiteral("b.txt"));
    QCOMPARE(planning.planner.stats().present, requested ? 0 : 1);
    QCOMPARE(planning.planner.stats().tofetch, requested ? 2 : 1);
    // The head's folder exists once it is to be downloaded.
    QVERIFY(QFileInfo(planning.local(ebookdir)).isDir());
}

void TestPlanner::dryRunReportsAndCreatesNothing()
{
    Planning planning(true);
    // The same file listed again by an enclosing folder comes in a later listing.
    Next next = planning.planner.firstfolder();
    next = planning.planner.listed(ebookrecord("a.txt", 10) + ebookrecord("b.txt", 20) + "abc\n0\nc.txt\na\nb\\n");
    for (int folder = 1; folder < 15; ++folder)
        next = planning.planner.listed(folder == 11 ? ebookrecord("a.txt", 10) : QByteArray());

    QCOMPARE(next.step.code, Step::Code::Finish);
    QCOMPARE(
        planning.view.linesStartingWith(QStringLiteral("Would download: ")),
        (QStringList{
            QStringLiteral("Would download: %1 (10 bytes)").arg(ebookdir.mid(1) + QStringLiteral("a.txt")),
            QStringLiteral("Would download: %1 (20 bytes)").arg(ebookdir.mid(1) + QStringLiteral("b.txt")),
            QStringLiteral("Would download: %1 (the listing gives no usable size, so it is fetched on "
                           "every run)")
                .arg(ebookdir.mid(1) + QStringLiteral("c.txt"))}));
    const RunStats &stats = planning.planner.stats();
    QCOMPARE(stats.tofetch, 3);
    QCOMPARE(stats.tofetchbytes, 30);
    QCOMPARE(stats.listedagain, 1);
    QCOMPARE(QDir(planning.folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestPlanner::uploadCandidatesByExtensionAndDigest()
{
    Planning planning(false, true);
    const QString upload = planning.local(QStringLiteral("/upload") + musicdir);
    const QString mirror = planning.local(QStringLiteral("/download") + musicdir);
    QVERIFY(QDir().mkpath(upload));
    QVERIFY(QDir().mkpath(mirror));
    QVERIFY(writefile(upload + QStringLiteral("new.mp3"), "new song"));
    QVERIFY(writefile(upload + QStringLiteral("same.mp3"), "same song"));
    QVERIFY(writefile(mirror + QStringLiteral("same.mp3"), "same song"));
    QVERIFY(writefile(upload + QStringLiteral("changed.mp3"), "changed song"));
    QVERIFY(writefile(mirror + QStringLiteral("changed.mp3"), "the old one!"));
    QVERIFY(writefile(upload + QStringLiteral("loud.MP3"), "case matters"));
    QVERIFY(writefile(upload + QStringLiteral("cover.jpg"), "not music"));

    // The digests are read off the event thread; what comes next follows.
    QCOMPARE(planning.listall({}).kind, Next::Kind::Later);
    QTRY_COMPARE(planning.later.size(), 1);
    Next next = planning.later.first();
    QStringList names;
    // Each upload ends in the next or, after the last, the run's end.
    while (next.step.code == Step::Code::Upload) {
        const TFileItem &item = planning.planner.currentupload();
        names << item.filename;
        QCOMPARE(item.folderid, 6);
        QCOMPARE(item.localuploadfilename, upload + item.filename);
        QCOMPARE(item.filesize, QFileInfo(item.localuploadfilename).size());
        next = planning.planner.uploaded(MirrorPlanner::UploadEnd::Stored, item.filesize, {});
    }
    QCOMPARE(next.step.code, Step::Code::Finish);
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("changed.mp3"), QStringLiteral("new.mp3")}));
    QCOMPARE(planning.planner.stats().uploaded, 2);
}

void TestPlanner::exploreBelowHighestFolderDoesNotStart()
{
    RecordingView view;
    FakeMirror mirror;
    MirrorPlanner planner(view, mirror, [](const Next &) {});
    RunOptions options;
    options.explore = true;
    options.maxexplore = 36;
    QVERIFY(!planner.startrun(options));
    QCOMPARE(view.errors, QStringList{QStringLiteral(
                              "List index out of bounds (37): explore mode needs maxexplore of at least 37")});
    options.maxexplore = 37;
    QVERIFY(planner.startrun(options));
    // Folder numbers 0 to 37: the 38th is the last of the table.
    Next next = planner.firstfolder();
    int listed = 1;
    while (next.step.code == Step::Code::XmlFile || listed == 1) {
        next = planner.listed({});
        if (next.step.code == Step::Code::XmlFile)
            ++listed;
        else
            break;
    }
    QCOMPARE(listed, 38);
}

void TestPlanner::wholePlansWithoutADisk_data()
{
    // The e-book folder's listing as "name:size" records; the local mirror's
    // copies there as "name:size"; what the plan asks for, in order; and what
    // became of each file that was not asked for.
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("local");
    QTest::addColumn<QStringList>("refetch");
    QTest::addColumn<QString>("mirrorfault"); // "unusable": the folder takes no files; "full": the target's disk is full
    QTest::addColumn<QStringList>("requested");
    QTest::addColumn<QStringList>("others");   // "name:outcome" of the files not requested

    const QStringList none;
    const auto words = [](const char *text) { return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts); };
    QTest::newRow("a new mirror asks for everything") << words("a:10 b:20") << none << none << QString()
                                                      << words("a b") << none;
    QTest::newRow("copies of the listed length are present")
        << words("a:10 b:20 c:30") << words("a:10 b:21") << none << QString()
        << words("b c") << words("a:present");
    QTest::newRow("listed as empty: always asked, the device decides")
        << words("e:0") << words("e:0") << none << QString() << words("e") << none;
    QTest::newRow("a size that does not convert: always asked")
        << words("x:abc") << words("x:3") << none << QString() << words("x") << none;
    QTest::newRow("asked again by pattern, though of the listed length")
        << words("a.db:10 b.txt:20") << words("a.db:10 b.txt:20") << words("*.db") << QString()
        << words("a.db") << words("b.txt:present");
    QTest::newRow("a folder that takes no files fails its files, and asks nothing")
        << words("a:10 b:20") << none << none << QStringLiteral("unusable") << none
        << words("a:failed b:failed");
    QTest::newRow("a target that takes no file at all stops the run")
        << words("a:10") << none << none << QStringLiteral("full") << none << none;
}

void TestPlanner::wholePlansWithoutADisk()
{
    QFETCH(QStringList, listed);
    QFETCH(QStringList, local);
    QFETCH(QStringList, refetch);
    QFETCH(QString, mirrorfault);
    QFETCH(QStringList, requested);
    QFETCH(QStringList, others);

    // Setup: a mirror in memory under /m/.
    FakeMirror mirror;
    const QString folder = QStringLiteral("/m") + ebookdir;
    for (const QString &copy : std::as_const(local))
        mirror.files.insert(folder + copy.section(QLatin1Char(':'), 0, 0), copy.section(QLatin1Char(':'), 1).toLongLong());
    if (mirrorfault == QLatin1String("unusable"))
        mirror.unusable.insert(folder, QStringLiteral("Permission denied"));
    if (mirrorfault == QLatin1String("full"))
        mirror.fullbelow = folder;
    RecordingView view;
    MirrorPlanner planner(view, mirror, [](const Next &) {});
    RunOptions options;
    options.targetfolder = QStringLiteral("/m");
    options.refetch = refetch;
    QVERIFY(planner.startrun(options));
    QByteArray listing;
    for (const QString &record : std::as_const(listed))
        listing += record.section(QLatin1Char(':'), 1).toUtf8() + "\n0\n" + record.section(QLatin1Char(':'), 0, 0).toUtf8()
            + "\na\nb\\n";

    // Action: every folder listed, then each file the plan asks for comes whole.
    Next next = planner.firstfolder();
    next = planner.listed(listing);
    for (int index = 1; index < 15; ++index)
        next = planner.listed({});
    QStringList asked;
    while (next.kind == Next::Kind::Post && next.step.code == Step::Code::Download) {
        asked << planner.currentdownload().filename;
        DownloadReceiver::Received received;
        received.bytes = received.announced = qMax<qint64>(planner.currentdownload().filesize, 0);
        const FetchPolicy::Verdict verdict = planner.judgedownload(received, true);
        QCOMPARE(verdict.kind, FetchPolicy::Verdict::StoreUnchecked);
        DownloadReceiver::Stored stored;
        stored.ok = true;
        next = planner.downloaded(verdict, received, stored);
    }

    // Verify.
    QCOMPARE(asked, requested);
    if (mirrorfault == QLatin1String("full")) {
        QCOMPARE(next.kind, Next::Kind::Stop);
        QVERIFY2(next.failure.contains(QLatin1String("cannot take files")), qPrintable(next.failure));
        return;
    }
    QCOMPARE(next.step.code, Step::Code::Finish);
    QStringList outcomes;
    for (const FileRecord &record : std::as_const(view.records)) {
        if (!asked.contains(record.name) && record.outcome != FileRecord::Outcome::ListedAgain)
            outcomes << record.name + QLatin1Char(':') + outcomename(record.outcome);
    }
    QCOMPARE(outcomes, others);
    QCOMPARE(planner.stats().downloaded, requested.size());
    // Nothing is made but the folders files go into.
    for (const QString &made : std::as_const(mirror.madefolders))
        QVERIFY2(made == folder || made.contains(QLatin1String("/upload/")), qPrintable(made));
}

QTEST_GUILESS_MAIN(TestPlanner)
#include "tst_planner.moc"
