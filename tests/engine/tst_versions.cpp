// SPDX-License-Identifier: GPL-3.0-or-later
// Earlier copies under versions/: kept only when the bytes differ, never
// lost when versions/ cannot take them, and pruned by the run number each run
// folder records, never by its name, never through a link; what is on the
// disk after each case.

#include "smallfilesystem.h"
#include "stagedfile.h"
#include "targetfixture.h"
#include "testfiles.h"
#include "versionkeeper.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <memory>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList entries(const QString &folder)
{
    return TargetFixture::entries(folder);
}

QByteArray record(int run, const QByteArray &start = "2026-01-01T10:00:00+01:00")
{
    return "vellumsync run folder\nrun " + QByteArray::number(run) + "\nstart " + start + '\n';
}

// Every file, folder and link below root with what it holds (a link: where it points).
QStringList tree(const QString &root)
{
    QStringList found;
    QStringList folders{root};
    while (!folders.isEmpty()) {
        const QString folder = folders.takeFirst();
        for (const QString &name : entries(folder)) {
            const QString path = folder + QStringLiteral("/") + name;
            const QFileInfo info(path);
            if (info.isSymLink())
                found << path.mid(root.size()) + QStringLiteral(" -> ") + info.symLinkTarget();
            else if (info.isDir())
                folders << path;
            else
                found << path.mid(root.size()) + QStringLiteral(": ") + QString::fromUtf8(readfile(path));
        }
    }
    found.sort();
    return found;
}

// Writes the file, making its folders first.
bool writeinfolders(const QString &path, const QByteArray &data)
{
    return QDir().mkpath(QFileInfo(path).absolutePath()) && writefile(path, data);
}

qint64 mtimeof(const QString &path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? qint64(status.st_mtim.tv_sec) : -1;
}

} // namespace

class TestVersions : public QObject
{
    Q_OBJECT

private slots:
    void pruneOrder_data();
    void pruneOrder();
    void keepingACopy_data();
    void keepingACopy();
    void runFolderOfItsOwn();
    void pruneKeepsEachFilesLastCopy_data();
    void pruneKeepsEachFilesLastCopy();
    void copyThatFailsLeavesNothingBehind();
    void runNumbersStayInRange_data();
    void runNumbersStayInRange();
};

void TestVersions::pruneOrder_data()
{
    // What stands in versions/: "name:run" a run folder with its record,
    // "name" a folder without one, "name>outside" a link to a run folder
    // outside, "name=file" a file.
    QTest::addColumn<QStringList>("there");
    QTest::addColumn<int>("keep");
    QTest::addColumn<QStringList>("after");

    QTest::newRow("newest by number")
        << QStringList{QStringLiteral("2026-01-01_100000:1"), QStringLiteral("2026-01-02_100000:2"),
                       QStringLiteral("2026-01-03_100000:3")}
        << 2 << QStringList{QStringLiteral("2026-01-02_100000"), QStringLiteral("2026-01-03_100000")};
    QTest::newRow("a clock that went back")
        << QStringList{QStringLiteral("2026-05-01_100000:1"), QStringLiteral("2026-05-02_100000:2"),
                       QStringLiteral("2025-01-01_100000:3")}
        << 2 << QStringList{QStringLiteral("2025-01-01_100000"), QStringLiteral("2026-05-02_100000")};
    QTest::newRow("_10 beside _2")
        << QStringList{QStringLiteral("2026-01-01_100000:8"), QStringLiteral("2026-01-01_100000_2:9"),
                       QStringLiteral("2026-01-01_100000_10:17")}
        << 1 << QStringList{QStringLiteral("2026-01-01_100000_10")};
    QTest::newRow("a folder without a record is not the tool's")
        << QStringList{QStringLiteral("2020-01-01_000000"), QStringLiteral("2026-01-01_100000:1"),
                       QStringLiteral("2026-01-02_100000:2")}
        << 1 << QStringList{QStringLiteral("2020-01-01_000000"), QStringLiteral("2026-01-02_100000")};
    QTest::newRow("a link named like a run folder")
        << QStringList{QStringLiteral("2019-01-01_000000>outside"), QStringLiteral("2026-01-01_100000:1"),
                       QStringLiteral("2026-01-02_100000:2")}
        << 1 << QStringList{QStringLiteral("2019-01-01_000000"), QStringLiteral("2026-01-02_100000")};
    QTest::newRow("a file named like a run folder")
        << QStringList{QStringLiteral("2019-01-01_000000=file"), QStringLiteral("2026-01-01_100000:1"),
                       QStringLiteral("2026-01-02_100000:2")}
        << 1 << QStringList{QStringLiteral("2019-01-01_000000"), QStringLiteral("2026-01-02_100000")};
    QTest::newRow("a record that is a link")
        << QStringList{QStringLiteral("2026-01-01_100000:link"), QStringLiteral("2026-01-02_100000:2")} << 1
        << QStringList{QStringLiteral("2026-01-01_100000"), QStringLiteral("2026-01-02_100000")};
    QTest::newRow("a record that says nothing of a run")
        << QStringList{QStringLiteral("2026-01-01_100000:garbled"), QStringLiteral("2026-01-02_100000:2")} << 1
        << QStringList{QStringLiteral("2026-01-01_100000"), QStringLiteral("2026-01-02_100000")};
}

void TestVersions::pruneOrder()
{
    QFETCH(QStringList, there);
    QFETCH(int, keep);
    QFETCH(QStringList, after);

    // Setup: the run folders, each with a copy and a link out of the target in
    // it; outside, a run folder with a record and a file of someone else's.
    TargetFixture target;
    QVERIFY(target.opened);
    const QString versions = target.target() + QStringLiteral("/versions/");
    const QString outside = target.outside();
    QVERIFY(writefile(outside + QStringLiteral("/theirs.txt"), "someone else's"));
    QVERIFY(QDir().mkpath(outside + QStringLiteral("/run")));
    QVERIFY(writefile(outside + QStringLiteral("/run/.vellumsync-run"), record(1)));
    QVERIFY(writefile(outside + QStringLiteral("/run/kept.txt"), "kept outside"));
    QVERIFY(writefile(outside + QStringLiteral("/record"), record(1)));
    for (const QString &entry : there) {
        const QString name = entry.section(QRegularExpression(QStringLiteral("[:>=]")), 0, 0);
        const QString folder = versions + name;
        if (entry.contains(QLatin1Char('>'))) {
            QVERIFY(QDir().mkpath(versions));
            QVERIFY(QFile::link(outside + QStringLiteral("/run"), folder));
            continue;
        }
        if (entry.contains(QLatin1Char('='))) {
            QVERIFY(QDir().mkpath(versions));
            QVERIFY(writefile(folder, "a file"));
            continue;
        }
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/download/eTablet")));
        QVERIFY(writefile(folder + QStringLiteral("/download/eTablet/book.txt"), name.toUtf8()));
        QVERIFY(QFile::link(outside + QStringLiteral("/theirs.txt"),
                            folder + QStringLiteral("/download/eTablet/link.txt")));
        QVERIFY(QFile::link(outside, folder + QStringLiteral("/download/eTablet/linkedfolder")));
        const QString run = entry.section(QLatin1Char(':'), 1);
        if (run == QLatin1String("link"))
            QVERIFY(QFile::link(outside + QStringLiteral("/record"), folder + QStringLiteral("/.vellumsync-run")));
        else if (run == QLatin1String("garbled"))
            QVERIFY(writefile(folder + QStringLiteral("/.vellumsync-run"), "vellumsync run folder\nstart yesterday\n"));
        else if (!run.isEmpty())
            QVERIFY(writefile(folder + QStringLiteral("/.vellumsync-run"), record(run.toInt())));
    }
    const QStringList outsidebefore = tree(outside);

    // Action.
    const VersionKeeper::Pruned pruned = VersionKeeper::prune(target.tree.rootfd(), target.tree.rootpath(), keep);

    // Verify: the newest by their records stay, the rest of the tool's go,
    // and nothing outside the target changed.
    QCOMPARE(entries(versions), after);
    QCOMPARE(pruned.removed, there.size() - after.size());
    QVERIFY2(pruned.notes.isEmpty(), qPrintable(pruned.notes.join(QLatin1Char('\n'))));
    QCOMPARE(tree(outside), outsidebefore);
    for (const QString &name : after) {
        if (QFileInfo(versions + name).isDir() && !QFileInfo(versions + name).isSymLink())
            QCOMPARE(readfile(versions + name + QStringLiteral("/download/eTablet/book.txt")), name.toUtf8());
    }
}

void TestVersions::keepingACopy_data()
{
    QTest::addColumn<QString>("versions"); // what versions/ is
    QTest::addColumn<QByteArray>("earlier"); // the mirrored copy the download replaces
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QString>("reason");

    QTest::newRow("other bytes: kept") << "folder" << QByteArray("the old text") << true << true << "";
    QTest::newRow("the same bytes: nothing kept, nothing replaced")
        << "folder" << QByteArray("the new text") << true << false << "";
    QTest::newRow("versions/ on another file system: kept by a copy")
        << "other file system" << QByteArray("the old text") << true << true << "";
    QTest::newRow("versions/ is a file") << "file" << QByteArray("the old text") << false << false
                                         << "/versions\" is not a folder";
    QTest::newRow("versions/ is a link out of the target")
        << "link" << QByteArray("the old text") << false << false << "/versions\" is a symbolic link, not a folder";
    QTest::newRow("versions/ may not be written") << "read-only" << QByteArray("the old text") << false << false
                                                  << "Permission denied";
    QTest::newRow("versions/ on a read-only file system")
        << "read-only file system" << QByteArray("the old text") << false << false << "Read-only file system";
    QTest::newRow("versions/ with room for the run's record, not for the copy")
        << "full file system" << testpattern(256 * 1024, 5) << false << false << "No space left on device";
}

void TestVersions::keepingACopy()
{
    QFETCH(QString, versions);
    QFETCH(QByteArray, earlier);
    QFETCH(bool, stored);
    QFETCH(bool, kept);
    QFETCH(QString, reason);
    if (versions == QLatin1String("read-only") && ::geteuid() == 0)
        QSKIP("root may write any folder; the read-only file system stands for it");

    // Setup: a mirrored copy with a time of its own, and versions/ as the row says.
    TargetFixture target;
    QVERIFY(target.opened);
    const QString path = target.mirrorfolder() + QStringLiteral("note.txt");
    const QString folder = target.target() + QStringLiteral("/versions");
    QVERIFY(writefile(path, earlier));
    const QDateTime written = QDateTime::currentDateTime().addDays(-3);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(written, QFileDevice::FileModificationTime));
    }
    std::unique_ptr<SmallFileSystem> mounted;
    if (versions == QLatin1String("file")) {
        QVERIFY(writefile(folder, "a file"));
    } else if (versions == QLatin1String("link")) {
        QVERIFY(QFile::link(target.outside(), folder));
    } else {
        QVERIFY(QDir().mkpath(folder));
        if (versions == QLatin1String("read-only")) {
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        } else if (versions.endsWith(QLatin1String("file system"))) {
            mounted = std::make_unique<SmallFileSystem>(folder, 1024,
                                                        versions == QLatin1String("read-only file system"));
            if (!mounted->mounted())
                QSKIP(mounted->reason().constData());
            if (versions == QLatin1String("full file system"))
                QVERIFY(mounted->fill(16 * 1024));
            // Opened again in the test's own mounts, as a run opens the target at its start.
            QVERIFY(target.tree.open(target.target()));
        }
    }
    const quint64 before = TargetFixture::inode(path);

    // Action: the download of the new text replaces the copy.
    VersionKeeper keeper;
    keeper.startrun(&target.tree, QDateTime::currentDateTime());
    StagedFile file(target.tree, path);
    QVERIFY(file.open());
    QVERIFY(file.write("the new text", 12));
    const bool committed = file.commit(&keeper);

    // Verify.
    QCOMPARE(committed, stored);
    QVERIFY2(file.errorString().contains(reason), qPrintable(file.errorString()));
    QVERIFY(!file.fatal());
    QCOMPARE(file.keptas().isEmpty(), !kept);
    QCOMPARE(file.unchanged(), stored && !kept);
    QCOMPARE(entries(target.staging()), QStringList());
    QCOMPARE(entries(target.outside()), QStringList());
    if (!stored || !kept) {
        // The copy stands as it stood: not moved, not rewritten.
        QCOMPARE(TargetFixture::inode(path), before);
        QCOMPARE(readfile(path), earlier);
        QCOMPARE(mtimeof(path), written.toSecsSinceEpoch());
        if (!stored)
            QVERIFY2(file.errorString().endsWith(QLatin1String("; that copy stays as it was")),
                     qPrintable(file.errorString()));
        // No run folder without a copy in it: a copy that did not fit leaves nothing.
        if (versions == QLatin1String("folder") || versions.endsWith(QLatin1String("file system")))
            QCOMPARE(entries(folder), versions == QLatin1String("full file system") ? QStringList{QStringLiteral(".filler")}
                                                                                     : QStringList());
        if (versions == QLatin1String("file"))
            QCOMPARE(readfile(folder), QByteArray("a file"));
        return;
    }
    QCOMPARE(readfile(path), QByteArray("the new text"));
    QVERIFY(file.keptas().startsWith(keeper.runfolder()));
    QCOMPARE(file.keptas(), keeper.runfolder() + QStringLiteral("download/eTablet/note.txt"));
    QCOMPARE(readfile(file.keptas()), earlier);
    QCOMPARE(mtimeof(file.keptas()), written.toSecsSinceEpoch());
    QCOMPARE(entries(keeper.runfolder()), QStringList({QStringLiteral(".vellumsync-run"), QStringLiteral("download")}));
    QVERIFY(readfile(keeper.runfolder() + QStringLiteral(".vellumsync-run"))
                .startsWith(QLatin1String("vellumsync run folder\nrun 1\nstart ")));
    // A second link where the file system allows: the copy is the file that stood there.
    if (versions == QLatin1String("folder"))
        QCOMPARE(TargetFixture::inode(file.keptas()), before);
}

void TestVersions::runFolderOfItsOwn()
{
    // Setup: run folders of earlier runs, one under the name this run's start
    // gives (two runs in one second, or a clock that went back), one a link.
    TargetFixture target;
    QVERIFY(target.opened);
    const QDateTime start(QDate(2026, 1, 1), QTime(10, 0));
    const QString versions = target.target() + QStringLiteral("/versions/");
    QVERIFY(QDir().mkpath(versions + QStringLiteral("2026-01-01_100000"))
            && QDir().mkpath(versions + QStringLiteral("2027-01-01_100000")));
    QVERIFY(writefile(versions + QStringLiteral("2026-01-01_100000/.vellumsync-run"), record(4)));
    QVERIFY(writefile(versions + QStringLiteral("2027-01-01_100000/.vellumsync-run"), record(11)));
    QVERIFY(QFile::link(target.outside(), versions + QStringLiteral("2026-01-01_100000_2")));
    const QString path = target.mirrorfolder() + QStringLiteral("note.txt");
    QVERIFY(writefile(path, "old"));

    VersionKeeper keeper;
    keeper.startrun(&target.tree, start);
    StagedFile file(target.tree, path);
    QVERIFY(file.open() && file.write("new", 3));
    QVERIFY2(file.commit(&keeper), qPrintable(file.errorString()));

    // A folder of its own, numbered after the newest, whatever the names and the clock say.
    QCOMPARE(keeper.runfolder(), versions + QStringLiteral("2026-01-01_100000_3/"));
    QCOMPARE(readfile(keeper.runfolder() + QStringLiteral(".vellumsync-run")),
             record(12, start.toOffsetFromUtc(start.offsetFromUtc()).toString(Qt::ISODateWithMs).toLatin1()));
    QCOMPARE(readfile(keeper.runfolder() + QStringLiteral("download/eTablet/note.txt")), QByteArray("old"));
    QCOMPARE(entries(target.outside()), QStringList());
    // The newest is this run's, and pruning keeps it.
    VersionKeeper::prune(target.tree.rootfd(), target.tree.rootpath(), 1);
    QCOMPARE(entries(versions),
             QStringList({QStringLiteral("2026-01-01_100000_2"), QStringLiteral("2026-01-01_100000_3")}));
}

void TestVersions::pruneKeepsEachFilesLastCopy_data()
{
    // Run folders as "name:run:copy,copy": the copies below download/ in it.
    QTest::addColumn<QStringList>("there");
    QTest::addColumn<int>("keep");
    QTest::addColumn<QStringList>("after"); // the copies left, as "name/copy"
    QTest::addColumn<QStringList>("folders"); // the run folders left
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("thinned"); // older folders that keep some of their copies

    QTest::newRow("a run folder without a copy counts for nothing")
        << QStringList{QStringLiteral("a:1:book"), QStringLiteral("b:2:")} << 1 << QStringList{QStringLiteral("a/book")}
        << QStringList{QStringLiteral("a")} << 0 << 0;
    QTest::newRow("an older folder keeps the only earlier copies, and only those")
        << QStringList{QStringLiteral("a:1:x,y"), QStringLiteral("b:2:x")} << 1
        << QStringList{QStringLiteral("a/y"), QStringLiteral("b/x")} << QStringList{QStringLiteral("a"), QStringLiteral("b")}
        << 0 << 1;
    QTest::newRow("an older folder whose copies all have newer ones goes")
        << QStringList{QStringLiteral("a:1:x"), QStringLiteral("b:2:x,y")} << 1
        << QStringList{QStringLiteral("b/x"), QStringLiteral("b/y")} << QStringList{QStringLiteral("b")} << 1 << 0;
    QTest::newRow("each file keeps its newest earlier copy")
        << QStringList{QStringLiteral("a:1:x"), QStringLiteral("b:2:x"), QStringLiteral("c:3:y")} << 1
        << QStringList{QStringLiteral("b/x"), QStringLiteral("c/y")} << QStringList{QStringLiteral("b"), QStringLiteral("c")}
        << 1 << 1;
    QTest::newRow("a record out of range is no record")
        << QStringList{QStringLiteral("a:9223372036854775807:x"), QStringLiteral("b:1:x"), QStringLiteral("c:2:y")} << 1
        << QStringList{QStringLiteral("a/x"), QStringLiteral("b/x"), QStringLiteral("c/y")}
        << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")} << 0 << 1;
    QTest::newRow("the newest to keep, whole")
        << QStringList{QStringLiteral("a:1:x"), QStringLiteral("b:2:y"), QStringLiteral("c:3:x")} << 2
        << QStringList{QStringLiteral("b/y"), QStringLiteral("c/x")} << QStringList{QStringLiteral("b"), QStringLiteral("c")}
        << 1 << 0;
}

void TestVersions::pruneKeepsEachFilesLastCopy()
{
    QFETCH(QStringList, there);
    QFETCH(int, keep);
    QFETCH(QStringList, after);
    QFETCH(QStringList, folders);
    QFETCH(int, removed);
    QFETCH(int, thinned);

    // Setup: the run folders with their records and copies, a copy in a folder of its own.
    TargetFixture target;
    QVERIFY(target.opened);
    const QString versions = target.target() + QStringLiteral("/versions/");
    for (const QString &entry : there) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        QVERIFY(QDir().mkpath(versions + parts.at(0)));
        QVERIFY(writefile(versions + parts.at(0) + QStringLiteral("/.vellumsync-run"), "vellumsync run folder\nrun "
                                                                                          + parts.at(1).toLatin1()
                                                                                          + "\nstart 2026-01-01T10:00:00Z\n"));
        for (const QString &copy : parts.at(2).split(QLatin1Char(','), Qt::SkipEmptyParts))
            QVERIFY(writeinfolders(versions + parts.at(0) + QStringLiteral("/download/") + copy + QStringLiteral("/") + copy,
                              (parts.at(0) + copy).toUtf8()));
    }

    // Action.
    const VersionKeeper::Pruned pruned = VersionKeeper::prune(target.tree.rootfd(), target.tree.rootpath(), keep);

    // Verify: the copies left, each as it was, and no empty folder where one went.
    QStringList copies;
    for (const QString &line : tree(versions)) {
        if (line.contains(QLatin1String("/.vellumsync-run: ")))
            continue;
        const QString path = line.section(QStringLiteral(": "), 0, 0);
        const QString name = path.section(QLatin1Char('/'), 1, 1);
        const QString copy = path.section(QLatin1Char('/'), -1);
        QCOMPARE(path, QStringLiteral("/%1/download/%2/%2").arg(name, copy));
        QCOMPARE(line.section(QStringLiteral(": "), 1), name + copy);
        copies << name + QLatin1Char('/') + copy;
    }
    copies.sort();
    QCOMPARE(copies, after);
    QCOMPARE(entries(versions), folders);
    for (const QString &name : folders) {
        for (const QString &copy : entries(versions + name + QStringLiteral("/download")))
            QVERIFY2(after.contains(name + QLatin1Char('/') + copy), qPrintable(name + QLatin1Char('/') + copy));
    }
    QCOMPARE(pruned.removed, removed);
    QVERIFY2(pruned.notes.isEmpty(), qPrintable(pruned.notes.join(QLatin1Char('\n'))));
    // Each older folder that stays says why.
    QCOMPARE(pruned.kept.size(), thinned);
    for (const QString &line : pruned.kept)
        QVERIFY2(line.contains(QLatin1String(" of its copies, the only earlier ones of their files: ")), qPrintable(line));
}

void TestVersions::copyThatFailsLeavesNothingBehind()
{
    // Setup: versions/ on a small file system with room for a small copy, not a big one.
    TargetFixture target;
    QVERIFY(target.opened);
    const QString versions = target.target() + QStringLiteral("/versions");
    QVERIFY(QDir().mkpath(versions));
    SmallFileSystem small(versions, 256);
    if (!small.mounted())
        QSKIP(small.reason().constData());
    QVERIFY(target.tree.open(target.target()));
    QVERIFY(small.fill(32 * 1024));
    const QString first = target.mirrorfolder() + QStringLiteral("a/small.txt");
    const QString second = target.mirrorfolder() + QStringLiteral("b/c/big.bin");
    QVERIFY(writeinfolders(first, "the small one"));
    QVERIFY(writeinfolders(second, testpattern(128 * 1024, 4)));

    // Action: both are replaced in one run.
    VersionKeeper keeper;
    keeper.startrun(&target.tree, QDateTime::currentDateTime());
    StagedFile one(target.tree, first);
    QVERIFY(one.open() && one.write("new", 3));
    QVERIFY2(one.commit(&keeper), qPrintable(one.errorString()));
    StagedFile two(target.tree, second);
    QVERIFY(two.open() && two.write("new", 3));
    const bool stored = two.commit(&keeper);

    // Verify: the copy that landed stays with its run's record; the one that
    // did not fit left no folder of its own, and its file stands as it was.
    QVERIFY(!stored);
    QVERIFY2(two.errorString().contains(QLatin1String("No space left on device")), qPrintable(two.errorString()));
    QCOMPARE(readfile(second), testpattern(128 * 1024, 4));
    const QString run = keeper.runfolder();
    QCOMPARE(entries(run), QStringList({QStringLiteral(".vellumsync-run"), QStringLiteral("download")}));
    QCOMPARE(entries(run + QStringLiteral("download/eTablet")), QStringList{QStringLiteral("a")});
    QCOMPARE(readfile(run + QStringLiteral("download/eTablet/a/small.txt")), QByteArray("the small one"));
}

void TestVersions::runNumbersStayInRange_data()
{
    QTest::addColumn<QStringList>("records"); // the run numbers earlier run folders say
    QTest::addColumn<QByteArray>("next");

    QTest::newRow("none") << QStringList() << QByteArray("1");
    QTest::newRow("the highest of a 64-bit number is no record")
        << QStringList{QStringLiteral("9223372036854775807"), QStringLiteral("5")} << QByteArray("6");
    QTest::newRow("beyond 64 bits") << QStringList{QStringLiteral("99999999999999999999")} << QByteArray("1");
    QTest::newRow("zero, negative, words") << QStringList{QStringLiteral("0"), QStringLiteral("-3"), QStringLiteral("x")}
                                           << QByteArray("1");
    QTest::newRow("the highest a record may say stays the highest")
        << QStringList{QStringLiteral("1000000000000000")} << QByteArray("1000000000000000");
}

void TestVersions::runNumbersStayInRange()
{
    QFETCH(QStringList, records);
    QFETCH(QByteArray, next);

    // Setup: earlier run folders, each with a copy and the record the row says.
    TargetFixture target;
    QVERIFY(target.opened);
    const QString versions = target.target() + QStringLiteral("/versions/");
    for (qsizetype at = 0; at < records.size(); ++at) {
        const QString folder = versions + QStringLiteral("2020-01-01_00000%1").arg(at);
        QVERIFY(writeinfolders(folder + QStringLiteral("/download/old.txt"), "old"));
        QVERIFY(writefile(folder + QStringLiteral("/.vellumsync-run"),
                          "vellumsync run folder\nrun " + records.at(at).toLatin1() + "\nstart 2020-01-01T00:00:00Z\n"));
    }
    const QString path = target.mirrorfolder() + QStringLiteral("note.txt");
    QVERIFY(writefile(path, "old"));

    // Action: a copy is kept.
    VersionKeeper keeper;
    keeper.startrun(&target.tree, QDateTime(QDate(2026, 1, 1), QTime(10, 0)));
    StagedFile file(target.tree, path);
    QVERIFY(file.open() && file.write("new", 3));
    QVERIFY2(file.commit(&keeper), qPrintable(file.errorString()));

    // Verify: its number follows the records in range, and pruning then keeps this run's folder as the newest.
    QVERIFY(readfile(keeper.runfolder() + QStringLiteral(".vellumsync-run")).startsWith("vellumsync run folder\nrun " + next + '\n'));
    VersionKeeper::prune(target.tree.rootfd(), target.tree.rootpath(), 1);
    QVERIFY(QFileInfo::exists(keeper.runfolder() + QStringLiteral("download/eTablet/note.txt")));
}

QTEST_GUILESS_MAIN(TestVersions)
#include "tst_versions.moc"
