// SPDX-License-Identifier: GPL-3.0-or-later
// A download's local file: staged in the tool's own folder of the target,
// nothing appears or is replaced before commit(), and nothing that is not the
// mirror's own kind of thing is written through or replaced.

#include "heldcopy.h"
#include "localnames.h"
#include "printable.h"
#include "smallfilesystem.h"
#include "stagedfile.h"
#include "targetfixture.h"
#include "testfiles.h"
#include "versionkeeper.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList entries(const QString &folder)
{
    return TargetFixture::entries(folder);
}

// Writes "first second" into a staged file for path and commits it.
bool stage(TargetTree &tree, const QString &path, QString *error = nullptr)
{
    StagedFile file(tree, path);
    const bool done = file.open() && file.write("first ", 6) && file.write("second", 6) && file.commit();
    if (error)
        *error = file.errorString();
    return done;
}

} // namespace

class TestStagedFile : public QObject
{
    Q_OBJECT

private slots:
    void appearsWholeOnCommit_data();
    void appearsWholeOnCommit();
    void droppedLeavesEverythingAsItWas();
    void unverifiedBytesCanBeUndone_data();
    void unverifiedBytesCanBeUndone();
    void replacementKeepsThePermissions();
    void whatStandsUnderTheName_data();
    void whatStandsUnderTheName();
    void linksAndFilesOnTheWay_data();
    void linksAndFilesOnTheWay();
    void fileThatAppearsMeanwhileIsNotLost_data();
    void fileThatAppearsMeanwhileIsNotLost();
    void staleStagedFilesGoFromTheToolsFolderOnly();
    void targetThatTakesNoFiles_data();
    void targetThatTakesNoFiles();
    void folderOnAnotherFileSystem_data();
    void folderOnAnotherFileSystem();
    void folderMovedBeforeThePublish_data();
    void folderMovedBeforeThePublish();
    void fileSystemThatTakesNoFiles_data();
    void fileSystemThatTakesNoFiles();
};

void TestStagedFile::appearsWholeOnCommit_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("earliercopy");
    QTest::newRow("new file") << "book.pdf" << false;
    QTest::newRow("replaces an earlier copy") << "book.pdf" << true;
    QTest::newRow("name at the file system's limit") << QString(255, QLatin1Char('n')) << false;
    // A device file may be named like a staged file: it is a file like any other.
    QTest::newRow("named like a staged file") << ".vellumsync-0123456789ab.part" << true;
    QTest::newRow("a byte that is not UTF-8") << decodename("caf\xe9.txt") << true;
    QTest::newRow("a character beyond the first plane") << decodename("\xf0\x90\x82\x80.txt") << true;
}

void TestStagedFile::appearsWholeOnCommit()
{
    QFETCH(QString, name);
    QFETCH(bool, earliercopy);
    TargetFixture target;
    QVERIFY(target.opened);
    const QString path = target.mirrorfolder() + name;
    const QByteArray encoded = encodename(path);
    if (earliercopy) {
        const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0 && ::write(fd, "earlier copy", 12) == 12);
        ::close(fd);
    }

    StagedFile file(target.tree, path);
    QVERIFY2(file.open(), qPrintable(file.errorString()));
    QVERIFY(file.write("first ", 6));
    QVERIFY(file.write("second", 6));
    // Until the commit the mirror shows what was there before, and the bytes
    // wait in the tool's own folder.
    QCOMPARE(entries(target.mirrorfolder()).size(), earliercopy ? 1 : 0);
    QCOMPARE(entries(target.staging()).size(), 1);
    QVERIFY2(file.commit(), qPrintable(file.errorString()));

    QFile result;
    QVERIFY(result.open(::open(encoded.constData(), O_RDONLY), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    QCOMPARE(result.readAll(), QByteArray("first second"));
    QCOMPARE(entries(target.mirrorfolder()), QStringList{name});
    QCOMPARE(entries(target.staging()), QStringList());
}

// The file goes away unfinished, as when a run is abandoned.
void TestStagedFile::droppedLeavesEverythingAsItWas()
{
    TargetFixture target;
    QVERIFY(target.opened);
    const QString path = target.mirrorfolder() + QStringLiteral("notes.txt");
    QVERIFY(writefile(path, "the good copy"));
    {
        StagedFile file(target.tree, path);
        QVERIFY(file.open());
        QVERIFY(file.write("half a new", 10));
    }
    QCOMPARE(readfile(path), QByteArray("the good copy"));
    QCOMPARE(entries(target.mirrorfolder()), QStringList{QStringLiteral("notes.txt")});
    QCOMPARE(entries(target.staging()), QStringList());
}

void TestStagedFile::unverifiedBytesCanBeUndone_data()
{
    QTest::addColumn<QByteArray>("earlier"); // "" for no earlier copy
    QTest::addColumn<QByteArray>("meanwhile"); // what the user put under the name after the commit, "" for nothing
    QTest::addColumn<bool>("undo");          // the bytes turned out not to be the device's
    QTest::addColumn<QByteArray>("after");   // what stands under the name in the end; "<missing>" for nothing

    QTest::newRow("undone: the earlier copy is back") << QByteArray("earlier") << QByteArray() << true << QByteArray("earlier");
    QTest::newRow("undone: no earlier copy, the file goes") << QByteArray() << QByteArray() << true << QByteArray("<missing>");
    QTest::newRow("kept: the held copy goes") << QByteArray("earlier") << QByteArray() << false << QByteArray("first second");
    QTest::newRow("the same bytes as before: nothing to undo") << QByteArray("first second") << QByteArray() << true
                                                               << QByteArray("first second");
    QTest::newRow("a file the user put there meanwhile stays") << QByteArray("earlier") << QByteArray("user's own") << true
                                                               << QByteArray("user's own");
}

void TestStagedFile::unverifiedBytesCanBeUndone()
{
    QFETCH(QByteArray, earlier);
    QFETCH(QByteArray, meanwhile);
    QFETCH(bool, undo);
    QFETCH(QByteArray, after);

    // Setup.
    TargetFixture target;
    QVERIFY(target.opened);
    const QString path = target.mirrorfolder() + QStringLiteral("note.txt");
    if (!earlier.isEmpty())
        QVERIFY(writefile(path, earlier));

    // Action: stored with its earlier copy held, then undone or not.
    HeldCopy held;
    StagedFile file(target.tree, path);
    QVERIFY(file.open() && file.write("first second", 12) && file.commit(nullptr, &held));
    QCOMPARE(readfile(path), QByteArray("first second"));
    if (!meanwhile.isEmpty()) {
        QVERIFY(QFile::remove(path));
        QVERIFY(writefile(path, meanwhile));
    }
    const QString why = undo ? restoreheld(target.tree, held) : QString();
    if (!undo)
        releaseheld(target.tree, held);

    // Verify: what stands there, and nothing held is left in the staging folder.
    QFile result(path);
    QCOMPARE(result.open(QIODevice::ReadOnly) ? result.readAll() : QByteArray("<missing>"), after);
    QCOMPARE(why.isEmpty(), meanwhile.isEmpty());
    QCOMPARE(entries(target.staging()), QStringList());
    QCOMPARE(entries(target.mirrorfolder()), after == "<missing>" ? QStringList() : QStringList{QStringLiteral("note.txt")});
}

void TestStagedFile::replacementKeepsThePermissions()
{
    TargetFixture target;
    QVERIFY(target.opened);
    const QString path = target.mirrorfolder() + QStringLiteral("script.sh");
    QVERIFY(writefile(path, "old"));
    const QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
        | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(path, permissions));

    QVERIFY(stage(target.tree, path));
    QCOMPARE(readfile(path), QByteArray("first second"));
    QCOMPARE(QFile::permissions(path), permissions);
}

void TestStagedFile::whatStandsUnderTheName_data()
{
    QTest::addColumn<QString>("there");
    QTest::addColumn<QString>("reason");

    QTest::newRow("a folder") << "folder" << "cannot create it: a folder stands under its name";
    QTest::newRow("a link to a file outside") << "link" << "cannot create it: a symbolic link stands under its name";
    QTest::newRow("a link to nothing") << "dangling link" << "cannot create it: a symbolic link stands under its name";
    QTest::newRow("a FIFO") << "fifo" << "cannot create it: something that is not a regular file stands under its name";
    QTest::newRow("a file that may not be written") << "read-only file" << "cannot create it: the file under its name may not be written";
}

void TestStagedFile::whatStandsUnderTheName()
{
    QFETCH(QString, there);
    QFETCH(QString, reason);
    if (there == QLatin1String("read-only file") && ::geteuid() == 0)
        QSKIP("root may write any file");

    TargetFixture target;
    QVERIFY(target.opened);
    const QString path = target.mirrorfolder() + QStringLiteral("name");
    const QString outsidefile = target.outside() + QStringLiteral("/theirs.txt");
    QVERIFY(writefile(outsidefile, "someone else's"));
    if (there == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    else if (there == QLatin1String("link"))
        QVERIFY(QFile::link(outsidefile, path));
    else if (there == QLatin1String("dangling link"))
        QVERIFY(QFile::link(target.outside() + QStringLiteral("/nothing.txt"), path));
    else if (there == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(writefile(path, "mine") && QFile::setPermissions(path, QFile::ReadOwner));
    const quint64 before = TargetFixture::inode(path);

    QString error;
    QVERIFY(!stage(target.tree, path, &error));

    // Said why, and everything stands as it stood, inside and outside.
    QVERIFY2(error.startsWith(reason), qPrintable(error));
    QCOMPARE(TargetFixture::inode(path), before);
    QCOMPARE(readfile(outsidefile), QByteArray("someone else's"));
    QCOMPARE(entries(target.outside()), QStringList{QStringLiteral("theirs.txt")});
    QCOMPARE(entries(target.mirrorfolder()), QStringList{QStringLiteral("name")});
    QCOMPARE(entries(target.staging()), QStringList());
}

void TestStagedFile::linksAndFilesOnTheWay_data()
{
    QTest::addColumn<QString>("there"); // what stands where a folder of the mirror should be
    QTest::addColumn<QString>("reason");

    QTest::newRow("the mirror's folder is a link out of the target")
        << "download link" << "/download\" is a symbolic link, not a folder";
    QTest::newRow("a folder below it is a link out of the target")
        << "folder link" << "/download/eTablet\" is a symbolic link, not a folder";
    QTest::newRow("a folder below it is a link within the target")
        << "inner link" << "/download/eTablet\" is a symbolic link, not a folder";
    QTest::newRow("a file where a folder should be") << "file" << "/download/eTablet\" is not a folder";
}

void TestStagedFile::linksAndFilesOnTheWay()
{
    QFETCH(QString, there);
    QFETCH(QString, reason);

    TargetFixture target;
    QVERIFY(target.opened);
    QVERIFY(QDir(target.target() + QStringLiteral("/download")).removeRecursively());
    QVERIFY(QDir().mkpath(target.target() + QStringLiteral("/elsewhere")));
    if (there == QLatin1String("download link")) {
        QVERIFY(QDir().mkpath(target.outside() + QStringLiteral("/eTablet")));
        QVERIFY(QFile::link(target.outside(), target.target() + QStringLiteral("/download")));
    } else {
        QVERIFY(QDir().mkpath(target.target() + QStringLiteral("/download")));
        if (there == QLatin1String("folder link"))
            QVERIFY(QFile::link(target.outside(), target.target() + QStringLiteral("/download/eTablet")));
        else if (there == QLatin1String("inner link"))
            QVERIFY(QFile::link(target.target() + QStringLiteral("/elsewhere"),
                                target.target() + QStringLiteral("/download/eTablet")));
        else
            QVERIFY(writefile(target.target() + QStringLiteral("/download/eTablet"), "a file"));
    }
    const QString path = target.mirrorfolder() + QStringLiteral("book.txt");

    QString error;
    QVERIFY(!stage(target.tree, path, &error));
    const TargetTree::Folder made = target.tree.folder(target.mirrorfolder() + QStringLiteral("sub/"), true);

    // Nothing written through the link, nothing made in its place.
    QVERIFY2(error.startsWith(QLatin1String("cannot create it: its folder cannot be used: ")) && error.endsWith(reason),
             qPrintable(error));
    QVERIFY(!made.ok());
    QVERIFY2(made.reason.endsWith(reason), qPrintable(made.reason));
    QCOMPARE(entries(target.outside()),
             there == QLatin1String("download link") ? QStringList{QStringLiteral("eTablet")} : QStringList());
    if (there == QLatin1String("download link"))
        QCOMPARE(entries(target.outside() + QStringLiteral("/eTablet")), QStringList());
    QCOMPARE(entries(target.target() + QStringLiteral("/elsewhere")), QStringList());
    QCOMPARE(entries(target.staging()), QStringList());
}

void TestStagedFile::fileThatAppearsMeanwhileIsNotLost_data()
{
    QTest::addColumn<bool>("appears");
    QTest::newRow("nothing appears") << false;
    QTest::newRow("a file appears while the new one is written") << true;
}

void TestStagedFile::fileThatAppearsMeanwhileIsNotLost()
{
    // The caller knew of no file under the name, so none was looked for at the start.
    QFETCH(bool, appears);
    TargetFixture target;
    QVERIFY(target.opened);
    VersionKeeper versions;
    versions.startrun(&target.tree, QDateTime::currentDateTime());
    const QString path = target.mirrorfolder() + QStringLiteral("notes.txt");
    StagedFile file(target.tree, path);
    QVERIFY(file.open(true));
    QVERIFY(file.write("new", 3));
    if (appears)
        QVERIFY(writefile(path, "came meanwhile"));
    QVERIFY2(file.commit(&versions), qPrintable(file.errorString()));
    QCOMPARE(readfile(path), QByteArray("new"));
    QCOMPARE(file.keptas().isEmpty(), !appears);
    if (appears) {
        QCOMPARE(file.keptas(), versions.runfolder() + QStringLiteral("download/eTablet/notes.txt"));
        QCOMPARE(readfile(file.keptas()), QByteArray("came meanwhile"));
    } else {
        QVERIFY(!QFileInfo::exists(target.target() + QStringLiteral("/versions")));
    }
}

void TestStagedFile::staleStagedFilesGoFromTheToolsFolderOnly()
{
    // Setup: what a hard kill in the middle of downloads leaves in the tool's
    // folder, and a device file and a file of the user's named alike in the mirror.
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    const QString staging = target + QStringLiteral("/.vellumsync/tmp/");
    const QString mirror = target + QStringLiteral("/download/eTablet/var/ebook/");
    QVERIFY(QDir().mkpath(staging) && QDir().mkpath(mirror));
    QVERIFY(writefile(staging + QStringLiteral(".vellumsync-0123456789ab.part"), "half a book"));
    QVERIFY(writefile(staging + QStringLiteral(".vellumsync-ba9876543210.part"), "half another"));
    QVERIFY(writefile(staging + QStringLiteral("notes.txt"), "not a staged file"));
    QVERIFY(writefile(mirror + QStringLiteral(".vellumsync-0123456789ab.part"), "a device file"));

    TargetTree tree;
    QVERIFY2(tree.open(target), qPrintable(tree.message()));

    QCOMPARE(tree.stalefiles(), 2);
    QCOMPARE(entries(staging), QStringList{QStringLiteral("notes.txt")});
    QCOMPARE(readfile(mirror + QStringLiteral(".vellumsync-0123456789ab.part")), QByteArray("a device file"));
}

void TestStagedFile::targetThatTakesNoFiles_data()
{
    QTest::addColumn<QString>("there");
    QTest::addColumn<int>("error");

    QTest::newRow("a file where the staging folder should be") << "file" << int(ENOTDIR);
    QTest::newRow("a link where the staging folder should be") << "link" << int(ELOOP);
    QTest::newRow("a staging folder that may not be written") << "read-only" << int(EACCES);
}

void TestStagedFile::targetThatTakesNoFiles()
{
    QFETCH(QString, there);
    QFETCH(int, error);
    if (there == QLatin1String("read-only") && ::geteuid() == 0)
        QSKIP("root may write any folder");

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    QVERIFY(QDir().mkpath(target + QStringLiteral("/.vellumsync"))
            && QDir().mkpath(dir.filePath(QStringLiteral("outside"))));
    const QString staging = target + QStringLiteral("/.vellumsync/tmp");
    if (there == QLatin1String("file"))
        QVERIFY(writefile(staging, "a file"));
    else if (there == QLatin1String("link"))
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside")), staging));
    else
        QVERIFY(QDir().mkpath(staging) && QFile::setPermissions(staging, QFile::ReadOwner | QFile::ExeOwner));

    TargetTree tree;
    QVERIFY(!tree.open(target));

    QCOMPARE(tree.error(), error);
    QVERIFY(!tree.isopen());
    QVERIFY2(tree.message().endsWith(QLatin1String("; the run stops.")), qPrintable(tree.message()));
    QCOMPARE(entries(dir.filePath(QStringLiteral("outside"))), QStringList());
    QCOMPARE(TargetFixture::entries(target + QStringLiteral("/.vellumsync")), QStringList{QStringLiteral("tmp")});
}

void TestStagedFile::folderOnAnotherFileSystem_data()
{
    QTest::addColumn<bool>("earliercopy");
    QTest::newRow("a new file") << false;
    QTest::newRow("a file that replaces an earlier copy") << true;
}

void TestStagedFile::folderOnAnotherFileSystem()
{
    QFETCH(bool, earliercopy);

    // Setup: a small file system mounted on a folder of the mirror.
    TargetFixture target;
    QVERIFY(target.opened);
    const QString mounted = target.mirrorfolder() + QStringLiteral("card/");
    QVERIFY(QDir().mkpath(mounted));
    SmallFileSystem card(mounted, 1024);
    if (!card.mounted())
        QSKIP(card.reason().constData());
    // Opened again in the test's own mounts, as a run opens the target at its start.
    QVERIFY(target.tree.open(target.target()));
    const QString path = mounted + QStringLiteral("note.txt");
    if (earliercopy)
        QVERIFY(writefile(path, "earlier copy"));

    // Action: the download's bytes go there, and replace what was there.
    VersionKeeper versions;
    versions.startrun(&target.tree, QDateTime::currentDateTime());
    StagedFile file(target.tree, path);
    QVERIFY2(file.open(), qPrintable(file.errorString()));
    QVERIFY(file.write("the new note", 12));
    // Nothing is named in the mirror before the file is whole.
    QCOMPARE(entries(mounted), earliercopy ? QStringList{QStringLiteral("note.txt")} : QStringList());
    QVERIFY2(file.commit(&versions), qPrintable(file.errorString()));

    QCOMPARE(readfile(path), QByteArray("the new note"));
    QCOMPARE(entries(mounted), QStringList{QStringLiteral("note.txt")});
    QCOMPARE(entries(target.staging()), QStringList());
    // The earlier copy is kept, across the file systems.
    QCOMPARE(file.keptas().isEmpty(), !earliercopy);
    if (earliercopy)
        QCOMPARE(readfile(versions.runfolder() + QStringLiteral("download/eTablet/card/note.txt")),
                 QByteArray("earlier copy"));
}

void TestStagedFile::folderMovedBeforeThePublish_data()
{
    QTest::addColumn<QString>("meanwhile"); // what happens to the file's folder between its bytes and its publish
    QTest::addColumn<bool>("stored");

    QTest::newRow("moved out of the target, a link in its place") << "link" << false;
    QTest::newRow("moved out of the target, a new folder in its place") << "new folder" << false;
    QTest::newRow("renamed within the target") << "renamed" << false;
    QTest::newRow("moved away and back") << "back" << true;
}

void TestStagedFile::folderMovedBeforeThePublish()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, stored);

    // Setup: a folder of the mirror with a file in it; the new bytes are written.
    TargetFixture target;
    QVERIFY(target.opened);
    const QString folder = target.mirrorfolder() + QStringLiteral("notes/");
    const QString path = folder + QStringLiteral("note.txt");
    QVERIFY(QDir().mkpath(folder) && writefile(path, "earlier"));
    StagedFile file(target.tree, path);
    QVERIFY2(file.open(), qPrintable(file.errorString()));
    QVERIFY(file.write("the new note", 12));

    // Action: the folder moves before the file is published.
    const QString moved = target.outside() + QStringLiteral("/notes");
    const QString chopped = folder.chopped(1);
    if (meanwhile == QLatin1String("renamed")) {
        QVERIFY(QDir().rename(chopped, target.mirrorfolder() + QStringLiteral("renamed")));
    } else {
        QVERIFY(QDir().rename(chopped, moved));
        if (meanwhile == QLatin1String("link"))
            QVERIFY(QFile::link(moved, chopped));
        else if (meanwhile == QLatin1String("new folder"))
            QVERIFY(QDir().mkpath(folder));
        else
            QVERIFY(QDir().rename(moved, chopped));
    }
    const bool committed = file.commit();

    // Verify: a folder that is no longer where its path leads takes nothing;
    // the file fails with the reason, the run goes on, nothing is left over.
    QCOMPARE(committed, stored);
    QVERIFY(!file.fatal());
    QCOMPARE(entries(target.staging()), QStringList());
    if (stored) {
        QCOMPARE(readfile(path), QByteArray("the new note"));
        return;
    }
    QCOMPARE(file.errorString(), QStringLiteral("cannot store it: its folder %1 was moved during the run").arg(quoted(folder)));
    const QString wherenow = meanwhile == QLatin1String("renamed") ? target.mirrorfolder() + QStringLiteral("renamed/") : moved + QLatin1Char('/');
    QCOMPARE(entries(wherenow), QStringList{QStringLiteral("note.txt")});
    QCOMPARE(readfile(wherenow + QStringLiteral("note.txt")), QByteArray("earlier"));
    if (meanwhile == QLatin1String("new folder"))
        QCOMPARE(entries(folder), QStringList());
    // The next file for that path finds what stands there now.
    StagedFile next(target.tree, path);
    if (meanwhile == QLatin1String("link")) {
        QVERIFY(!next.open());
        QVERIFY2(next.errorString().contains(QLatin1String("is a symbolic link, not a folder")), qPrintable(next.errorString()));
    } else if (meanwhile == QLatin1String("new folder")) {
        QVERIFY(next.open() && next.write("again", 5) && next.commit());
        QCOMPARE(readfile(path), QByteArray("again"));
    }
}

void TestStagedFile::fileSystemThatTakesNoFiles_data()
{
    QTest::addColumn<QString>("where");   // the target's own file system, or one mounted on a folder of the mirror
    QTest::addColumn<bool>("readonly");
    QTest::addColumn<bool>("fatal");      // no file can be stored anywhere: the run stops
    QTest::addColumn<QString>("reason");

    QTest::newRow("a full file system on a folder of the mirror") << "folder" << false << false << "No space left on device";
    QTest::newRow("a read-only file system on a folder of the mirror") << "folder" << true << false << "Read-only file system";
    QTest::newRow("the target's own file system full") << "target" << false << true << "No space left on device";
}

void TestStagedFile::fileSystemThatTakesNoFiles()
{
    QFETCH(QString, where);
    QFETCH(bool, readonly);
    QFETCH(bool, fatal);
    QFETCH(QString, reason);

    // Setup: a small file system, full or read-only, where the row says.
    TargetFixture target;
    QVERIFY(target.opened);
    const QString mounted = where == QLatin1String("target") ? target.target() : target.mirrorfolder() + QStringLiteral("card");
    QVERIFY(QDir().mkpath(mounted));
    SmallFileSystem small(mounted, 256, readonly);
    if (!small.mounted())
        QSKIP(small.reason().constData());
    QVERIFY(QDir().mkpath(target.mirrorfolder() + QStringLiteral("card")));
    // Opened again in the test's own mounts, as a run opens the target at its start.
    QVERIFY2(target.tree.open(target.target()), qPrintable(target.tree.message()));
    if (!readonly)
        QVERIFY(small.fill());
    const QString path = target.mirrorfolder() + QStringLiteral("card/note.txt");

    // Action.
    StagedFile file(target.tree, path);
    const QByteArray bytes = testpattern(64 * 1024, 3);
    const bool done = file.open() && file.write(bytes.constData(), bytes.size()) && file.commit();

    // Verify: the file fails with the reason; only the target's own file
    // system stops the run, another says which it is, for its other files.
    QVERIFY(!done);
    QVERIFY2(file.errorString().endsWith(reason), qPrintable(file.errorString()));
    QCOMPARE(file.fatal(), fatal);
    QCOMPARE(file.filesystem().isEmpty(), fatal);
    if (!fatal) {
        QDir().mkpath(target.mirrorfolder() + QStringLiteral("other"));
        TargetTree::Folder other = target.tree.folder(target.mirrorfolder() + QStringLiteral("other/"), false);
        QVERIFY(other.ok());
        QVERIFY(!TargetTree::filesystemkeys(other.fd.get()).contains(file.filesystem()));
        TargetTree::Folder card = target.tree.folder(target.mirrorfolder() + QStringLiteral("card/"), false);
        QVERIFY(TargetTree::filesystemkeys(card.fd.get()).contains(file.filesystem()));
    }
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(entries(target.staging()), QStringList());
}

QTEST_GUILESS_MAIN(TestStagedFile)
#include "tst_stagedfile.moc"
