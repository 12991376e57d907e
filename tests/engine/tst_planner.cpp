// What the run does next, decided against a local mirror in a temporary
// folder: no device, no sockets.

#include "mirrorplanner.h"
#include "recordingview.h"
#include "runstats.h"
#include "testfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString ebookdir = QStringLiteral("/download/eTablet/var/ebook/");
const QString musicdir = QStringLiteral("/eTablet/var/music/");

// A planner over a fresh target folder, as at the start of a run.
struct Planning
{
    Planning(bool dryrun = false, bool upload = false)
    {
        options.targetfolder = folder.path();
        options.dryrun = dryrun;
        options.upload = upload;
        started = planner.startrun(options);
    }

    QString local(const QString &relative) const { return folder.path() + relative; }

    // Queues a file of the e-book folder as a line-based listing would.
    void queue(const QString &name, qint64 listedsize, qint32 folderid = 0)
    {
        TFileItem item;
        item.filename = name;
        item.filesize = listedsize;
        item.folderid = folderid;
        item.localfolder = folderpathbyid(planner.folderlist, folderid);
        planner.downloadfilelist.push_back(std::move(item));
    }

    QStringList queuednames() const
    {
        QStringList names;
        for (const auto &item : planner.downloadfilelist)
            names << item.filename;
        return names;
    }

    QTemporaryDir folder;
    RunOptions options;
    RecordingView view;
    RunStats stats;
    QList<Step> latersteps; // steps that follow work done off the event thread
    MirrorPlanner planner{view, stats, [this](Step step) { latersteps << step; }};
    bool started = false;
};

} // namespace

class TestPlanner : public QObject
{
    Q_OBJECT

private slots:
    void everyFolderInTableOrder();
    void presentFilesAreDroppedAtTheHead_data();
    void presentFilesAreDroppedAtTheHead();
    void dryRunReportsAndCreatesNothing();
    void uploadCandidatesByExtensionAndDigest();
    void exploreBelowHighestFolderDoesNotStart();
};

void TestPlanner::everyFolderInTableOrder()
{
    Planning planning;
    QVERIFY(planning.started);
    MirrorPlanner &planner = planning.planner;
    QCOMPARE(planner.firstfolder().code, int(steplistfile));
    QList<int> arguments;
    for (int i = 1; i < 15; ++i) {
        const Step step = planner.nextfolder();
        QCOMPARE(step.code, int(stepxmlfile));
        arguments << step.argument;
    }
    QCOMPARE(arguments, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    QCOMPARE(planner.folderstatus(4), QStringLiteral("/download/eTablet/var/music/"));
    QCOMPARE(planner.folderlabel(4), QStringLiteral("folder 6 (%1/download/eTablet/var/music/)").arg(planning.folder.path()));

    // Past the last folder, with nothing listed and Upload off: the end.
    QCOMPARE(planner.nextfolder().code, int(stepfinish));
    QCOMPARE(planning.view.log, QStringList{"Device might have 0 downloadable items."});
}

void TestPlanner::presentFilesAreDroppedAtTheHead_data()
{
    QTest::addColumn<qint64>("localsize"); // -1: no local file
    QTest::addColumn<qint64>("listedsize");
    QTest::addColumn<bool>("requested");

    QTest::newRow("same length") << 10LL << 10LL << false;
    QTest::newRow("one byte more on the device") << 10LL << 11LL << true;
    QTest::newRow("one byte less on the device") << 10LL << 9LL << true;
    QTest::newRow("missing") << -1LL << 10LL << true;
    QTest::newRow("listed as empty") << 0LL << 0LL << true;
    QTest::newRow("length not listed") << 10LL << -1LL << true;
}

void TestPlanner::presentFilesAreDroppedAtTheHead()
{
    QFETCH(qint64, localsize);
    QFETCH(qint64, listedsize);
    QFETCH(bool, requested);

    Planning planning;
    if (localsize >= 0) {
        QVERIFY(QDir().mkpath(planning.local(ebookdir)));
        QVERIFY(writefile(planning.local(ebookdir + "a.txt"), QByteArray(localsize, 'a')));
    }
    planning.queue(QStringLiteral("a.txt"), listedsize);
    planning.queue(QStringLiteral("b.txt"), 5);
    planning.planner.folder = 14;

    const Step step = planning.planner.nextfolder();
    QCOMPARE(step.code, int(stepdownload));
    // Only the head is looked at: b.txt waits its turn.
    QCOMPARE(planning.queuednames(),
             requested ? QStringList({"a.txt", "b.txt"}) : QStringList({"b.txt"}));
    QCOMPARE(planning.stats.present, requested ? 0 : 1);
    QCOMPARE(planning.stats.tofetch, requested ? 2 : 1);
    // The head's folder exists once it is to be downloaded.
    QVERIFY(QFileInfo(planning.local(ebookdir)).isDir());
}

void TestPlanner::dryRunReportsAndCreatesNothing()
{
    Planning planning(true);
    planning.queue(QStringLiteral("a.txt"), 10);
    planning.queue(QStringLiteral("b.txt"), 20);
    // The same file listed again by an enclosing folder.
    planning.queue(QStringLiteral("a.txt"), 10);
    planning.planner.folder = 14;

    QCOMPARE(planning.planner.nextfolder().code, int(stepfinish));
    QCOMPARE(planning.view.linesStartingWith("Would download: "),
             (QStringList{QStringLiteral("Would download: %1 (10 bytes)").arg(planning.local(ebookdir + "a.txt")),
                          QStringLiteral("Would download: %1 (20 bytes)").arg(planning.local(ebookdir + "b.txt"))}));
    QCOMPARE(planning.stats.tofetch, 2);
    QCOMPARE(planning.stats.tofetchbytes, 30);
    QCOMPARE(planning.stats.listedagain, 1);
    QCOMPARE(QDir(planning.folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestPlanner::uploadCandidatesByExtensionAndDigest()
{
    Planning planning(false, true);
    const QString upload = planning.local("/upload" + musicdir);
    const QString mirror = planning.local("/download" + musicdir);
    QVERIFY(QDir().mkpath(upload));
    QVERIFY(QDir().mkpath(mirror));
    QVERIFY(writefile(upload + "new.mp3", "new song"));
    QVERIFY(writefile(upload + "same.mp3", "same song"));
    QVERIFY(writefile(mirror + "same.mp3", "same song"));
    QVERIFY(writefile(upload + "changed.mp3", "changed song"));
    QVERIFY(writefile(mirror + "changed.mp3", "the old one!"));
    QVERIFY(writefile(upload + "loud.MP3", "case matters"));
    QVERIFY(writefile(upload + "cover.jpg", "not music"));
    planning.planner.folder = 14;

    // The digests are read off the event thread; the step comes afterwards.
    QVERIFY(planning.planner.nextfolder().islater());
    QTRY_COMPARE(planning.latersteps.size(), 1);
    QCOMPARE(planning.latersteps.first().code, int(stepupload));
    QStringList names;
    for (const auto &item : planning.planner.uploadfilelist) {
        names << item.filename;
        QCOMPARE(item.folderid, 6);
        QCOMPARE(item.localuploadfilename, upload + item.filename);
        QCOMPARE(item.filesize, QFileInfo(item.localuploadfilename).size());
    }
    names.sort();
    QCOMPARE(names, (QStringList{"changed.mp3", "new.mp3"}));

    // Each upload ends in the next or, after the last, the run's end.
    planning.planner.uploadfilelist.pop_front();
    QCOMPARE(planning.planner.nextupload().code, int(stepupload));
    planning.planner.uploadfilelist.pop_front();
    QCOMPARE(planning.planner.nextupload().code, int(stepfinish));
}

void TestPlanner::exploreBelowHighestFolderDoesNotStart()
{
    RecordingView view;
    RunStats stats;
    MirrorPlanner planner(view, stats, [](Step) {});
    RunOptions options;
    options.explore = true;
    options.maxexplore = 36;
    QVERIFY(!planner.startrun(options));
    QCOMPARE(view.errors, QStringList{"List index out of bounds (37): explore mode needs maxexplore of at least 37"});
    options.maxexplore = 37;
    QVERIFY(planner.startrun(options));
    QCOMPARE(planner.folderlist.size(), 38u);
}

QTEST_GUILESS_MAIN(TestPlanner)
#include "tst_planner.moc"
