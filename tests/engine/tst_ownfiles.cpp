// SPDX-License-Identifier: GPL-3.0-or-later
// The tool's own files in the target: its hidden folder, the lock that keeps
// one run per target, and the digest cache; what is on the disk after each case.

#include "digestcache.h"
#include "fileidentity.h"
#include "targetlock.h"
#include "testfiles.h"
#include "toolfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Two different digests of 32 characters, so that a test can tell which cache an answer came from.
// Neither is worked out from the music file, since these tests look a digest up by the file's path
// and identity.
const QByteArray digesta = "0123456789ABCDEF0123456789ABCDEF";
const QByteArray digestb = "FEDCBA9876543210FEDCBA9876543210";

// Sorted by name, so that the result can be compared with a literal list. Hidden is needed for
// names with a leading dot such as .vellumsync, System for dangling links and FIFOs. A folder that
// does not exist gives an empty list too.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// lstat() does not follow a link, so a link to a folder does not count as one here; a missing path
// gives false.
bool isrealfolder(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A cache file as the tool writes it, with one line for the file at path.
QByteArray cachefor(const QString &path, const QByteArray &digest)
{
    // The identity is read from the disk at the time of the call, so the file must be there
    // already, and must not be written again before the cache is used: a new size or time would no
    // longer match the line.
    const std::optional<FileIdentity> identity = fileidentity(path);
    if (!identity)
        return {};
    // A header line, then size, time, inode, digest and path with tabs between them; for a file
    // holding "music" the second line starts with 5. Tests compare this byte for byte with what
    // save() leaves, so a change of the written format must be made here too.
    return "vellumsync digests 1\n" + QByteArray::number(identity->size) + '\t' + QByteArray::number(identity->mtimens)
        + '\t' + QByteArray::number(identity->inode) + '\t' + digest + '\t' + QFile::encodeName(path) + '\n';
}

// The digest the cache knows for the file at path, or nothing.
QByteArray known(DigestCache &cache, const QString &path)
{
    // A file that is gone and a digest that is not cached both give an empty array, so a test that
    // expects nothing must make sure of the file itself.
    const std::optional<FileIdentity> identity = fileidentity(path);
    return identity ? cache.lookup(path, *identity).value_or(QByteArray()) : QByteArray();
}

} // namespace

// Each test builds its target one level below a temporary folder of its own, which leaves room
// beside the target for files that must stay untouched. The tests then run the folder, lock and
// cache code on real files and check both the answer and what is left on the disk.
class TestOwnFiles : public QObject
{
    Q_OBJECT

private slots:
    void toolFolder_data();
    void toolFolder();
    void lockKeepsASecondRunOut();
    void lockFileThatIsNoFile_data();
    void lockFileThatIsNoFile();
    void killedHolderLeavesNoLock();
    void digestCacheLinks_data();
    void digestCacheLinks();
    void oldDigestCacheIsCarriedOver_data();
    void oldDigestCacheIsCarriedOver();
    void oversizedDigestCacheIsRebuilt();
};

void TestOwnFiles::toolFolder_data()
{
    QTest::addColumn<QString>("there"); // what stands at TARGET/.vellumsync first
    QTest::addColumn<int>("error");

    QTest::newRow("nothing, not even the target") << "no target" << 0;
    QTest::newRow("nothing") << "nothing" << 0;
    QTest::newRow("the folder") << "folder" << 0;
    // The link leads to a real folder and would resolve without trouble; ELOOP is expected because
    // a link in this place is refused, wherever it leads.
    QTest::newRow("a link to a folder outside") << "link" << ELOOP;
    QTest::newRow("a file") << "file" << EEXIST;
    // Here the fault lies one level higher: nothing can be made below a path that is a file.
    QTest::newRow("a file where the target should be") << "target is a file" << ENOTDIR;
}

void TestOwnFiles::toolFolder()
{
    QFETCH(QString, there);
    QFETCH(int, error);

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    const QString own = target + QStringLiteral("/.vellumsync");
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("outside")));
    // With "no target" neither branch makes anything, so maketoolfolder() has to make the target
    // as well as the folder in it.
    if (there == QLatin1String("target is a file"))
        QVERIFY(writefile(target, "a file"));
    else if (there != QLatin1String("no target"))
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("target")));
    if (there == QLatin1String("folder"))
        QVERIFY(QDir(target).mkdir(QStringLiteral(".vellumsync")));
    if (there == QLatin1String("link"))
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside")), own));
    if (there == QLatin1String("file"))
        QVERIFY(writefile(own, "a file"));

    const ToolFolder folder = maketoolfolder(target);

    QCOMPARE(folder.path, own);
    // A slash at the end of the target must not give a second one in the path.
    QCOMPARE(toolfolderpath(target + QStringLiteral("/")), own);
    QCOMPARE(folder.error, error);
    // A reason is given exactly when there is an error code.
    QCOMPARE(folder.reason.isEmpty(), error == 0);
    if (error == 0)
        QVERIFY(isrealfolder(own));
    // A refused entry stays as it was: the link is not replaced by a folder, and below, the file
    // keeps its content.
    if (there == QLatin1String("link"))
        QVERIFY(QFileInfo(own).isSymLink());
    if (there == QLatin1String("file"))
        QCOMPARE(readfile(own), QByteArray("a file"));
    // Matters most for the link: nothing was made in the folder it leads to.
    QCOMPARE(entries(dir.filePath(QStringLiteral("outside"))), QStringList());
}

void TestOwnFiles::lockKeepsASecondRunOut()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    // The expected name comes from the running test binary, because that is what the lock records
    // as its program.
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();

    // The first takes the target and says so in the lock file.
    TargetLock first;
    // The test has not made the target; maketoolfolder() does so before the lock file is opened in
    // it.
    QCOMPARE(first.take(maketoolfolder(target), target), TargetLock::Result::Taken);
    QVERIFY(first.taken());
    const QByteArray said = readfile(TargetLock::lockpath(target));
    QVERIFY2(said.startsWith("pid " + QByteArray::number(QCoreApplication::applicationPid()) + "\nprogram "
                             + program.toUtf8() + "\nsince "),
             said.constData());

    // A second, in this process as in another, finds it held and by whom.
    TargetLock second;
    // Both objects live in one process, so the lock must belong to the opened file and not to the
    // process: a classic fcntl() record lock would let the second one through.
    QCOMPARE(second.take(maketoolfolder(target), target), TargetLock::Result::Held);
    QVERIFY(!second.taken());
    QCOMPARE(second.holder().pid, QCoreApplication::applicationPid());
    QCOMPARE(second.holder().program, program);
    // The time went through the text of the lock file, so it is compared within a minute and not
    // exactly.
    QVERIFY(qAbs(second.holder().since.secsTo(QDateTime::currentDateTime())) < 60);
    // The overload for several strings fills %1 and %2 in one pass; the process number is no
    // string and goes into %3 by a second call.
    QVERIFY2(second.message().startsWith(QStringLiteral("The target folder \"%1\" is in use by another run: %2 (process %3), since ")
                                             .arg(target, program)
                                             .arg(QCoreApplication::applicationPid())),
             qPrintable(second.message()));
    QVERIFY(second.message().endsWith(QLatin1String("This run does not start.")));

    // Once let go, the target is free, and the file names nobody.
    first.release();
    // Letting go empties the file but does not delete it; the listing at the end still shows it.
    QCOMPARE(readfile(TargetLock::lockpath(target)), QByteArray());
    QCOMPARE(second.take(maketoolfolder(target), target), TargetLock::Result::Taken);
    // The roles are now swapped, which also shows that an object can be asked again after its
    // release.
    QCOMPARE(first.take(maketoolfolder(target), target), TargetLock::Result::Held);
    QCOMPARE(entries(target), QStringList{QStringLiteral(".vellumsync")});
    QCOMPARE(entries(target + QStringLiteral("/.vellumsync")), QStringList{QStringLiteral("lock")});
}

void TestOwnFiles::lockFileThatIsNoFile_data()
{
    QTest::addColumn<QString>("there");

    QTest::newRow("a link to a file outside") << "link";
    // Opening this with O_CREAT and following the link would make nothing.txt outside the target,
    // which the last check of the test looks for.
    QTest::newRow("a link to nothing") << "dangling link";
    // Opening a FIFO for one direction normally waits for the other end, so a take() that did this
    // would hang and not fail.
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("a folder") << "folder";
}

void TestOwnFiles::lockFileThatIsNoFile()
{
    QFETCH(QString, there);

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    const QString lock = TargetLock::lockpath(target);
    QVERIFY(QDir().mkpath(target + QStringLiteral("/.vellumsync")));
    QVERIFY(writefile(dir.filePath(QStringLiteral("outside.txt")), "someone else's\n"));
    if (there == QLatin1String("link"))
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside.txt")), lock));
    else if (there == QLatin1String("dangling link"))
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nothing.txt")), lock));
    else if (there == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkdir(lock));
    // Taken with lstat() before and after, so that the entry itself is compared and not what a
    // link leads to.
    struct stat before;
    QCOMPARE(::lstat(QFile::encodeName(lock).constData(), &before), 0);

    TargetLock taken;
    // Failed and not Held: no other run is to blame, and the message names the lock file instead
    // of a holder.
    QCOMPARE(taken.take(maketoolfolder(target), target), TargetLock::Result::Failed);

    QVERIFY(!taken.taken());
    QVERIFY2(taken.message().startsWith(QStringLiteral("The lock file \"%1\" cannot be used: ").arg(lock)),
             qPrintable(taken.message()));
    struct stat after;
    QCOMPARE(::lstat(QFile::encodeName(lock).constData(), &after), 0);
    // The mode holds the type and the permissions, the inode tells which entry it is: together
    // they show that it was neither replaced nor given other rights.
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(readfile(dir.filePath(QStringLiteral("outside.txt"))), QByteArray("someone else's\n"));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("nothing.txt"))));
}

void TestOwnFiles::killedHolderLeavesNoLock()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    QVERIFY(maketoolfolder(target).ok());
    const QByteArray lock = QFile::encodeName(TargetLock::lockpath(target));

    // Setup: another process holds the lock, as a run does, and is killed.
    int ready[2];
    // The child sends one byte once it holds the lock and has written its text. Without this wait
    // the parent could reach take() first and find the target free.
    QCOMPARE(::pipe(ready), 0);
    const pid_t holder = ::fork();
    QVERIFY(holder >= 0);
    // The child uses plain system calls and leaves by _exit(). If it returned from this function,
    // its copy of dir would be destroyed and would delete the folder the parent still works in.
    if (holder == 0) {
        const int fd = ::open(lock.constData(), O_RDWR | O_CREAT, 0600);
        // There is no "since" line here, which the check for an invalid time below relies on.
        const QByteArray said = "pid " + QByteArray::number(::getpid()) + "\nprogram holder\n";
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(fd, said.constData(), size_t(said.size())) != said.size()
            || ::write(ready[1], "x", 1) != 1)
            ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // If the child fails, it exits without writing. The parent has closed its own writing end, so
    // read() then returns 0 and the test fails instead of waiting for good.
    QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
    ::close(ready[0]);
    TargetLock held;
    QCOMPARE(held.take(maketoolfolder(target), target), TargetLock::Result::Held);
    QCOMPARE(held.holder().pid, qint64(holder));
    QCOMPARE(held.holder().program, QStringLiteral("holder"));
    // A text without its time still gives the process and the program; only the time is missing.
    QVERIFY(!held.holder().since.isValid());

    // Action: the holder dies without letting go.
    QCOMPARE(::kill(holder, SIGKILL), 0);
    int status = 0;
    // Waiting until the process has ended makes sure that its files are closed; without it the
    // next take() could still find the lock held.
    QCOMPARE(::waitpid(holder, &status, 0), holder);

    // Verify: the next run takes the target.
    TargetLock next;
    // The dead holder's text is still in the file, so it is the lock that decides and not what the
    // file says.
    QCOMPARE(next.take(maketoolfolder(target), target), TargetLock::Result::Taken);
}

void TestOwnFiles::digestCacheLinks_data()
{
    QTest::addColumn<QString>("link"); // which of the tool's paths is a link out of the target

    QTest::newRow("cache file") << ".vellumsync/digests";
    QTest::newRow("tool's folder") << ".vellumsync";
    QTest::newRow("old cache file") << ".vellumsync-digests";
}

void TestOwnFiles::digestCacheLinks()
{
    QFETCH(QString, link);

    // Setup: a music file in the target, and a cache for it outside, reached by the link.
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    const QString song = target + QStringLiteral("/song.mp3");
    QVERIFY(QDir().mkpath(target) && QDir().mkpath(dir.filePath(QStringLiteral("outside"))));
    QVERIFY(writefile(song, "music"));
    // Through a linked folder the cache is reached as .vellumsync/digests, so the file outside
    // must be called digests. The other rows link to the file itself, and its name is free.
    const QString outside = dir.filePath(QStringLiteral("outside"))
                            + (link == QLatin1String(".vellumsync") ? QStringLiteral("/digests")
                                                                    : QStringLiteral("/cache"));
    // This cache is valid for the song: a load that followed the link would find digesta, so an
    // empty answer proves that it was not read.
    const QByteArray outsidecache = cachefor(song, digesta);
    QVERIFY(writefile(outside, outsidecache));
    // Only this row needs the real folder, to hold the link. In the second row the link takes the
    // folder's own name.
    if (link == QLatin1String(".vellumsync/digests"))
        QVERIFY(QDir().mkpath(target + QStringLiteral("/.vellumsync")));
    QVERIFY(QFile::link(link == QLatin1String(".vellumsync") ? dir.filePath(QStringLiteral("outside")) : outside,
                        target + QStringLiteral("/") + link));

    // Action: a run reads the cache, learns a digest and saves.
    DigestCache cache;
    const QString note = cache.load(DigestCache::pathfor(target));
    const QByteArray found = known(cache, song);
    cache.insert(song, *fileidentity(song), digestb);
    const bool saved = cache.save();

    // Verify: nothing is read or written through the link, and the link stays.
    QCOMPARE(found, QByteArray());
    QCOMPARE(readfile(outside), outsidecache);
    // Saving by renaming a new file over the path would replace the link and leave the file
    // outside unchanged, so the link is checked separately.
    QVERIFY(QFileInfo(target + QStringLiteral("/") + link).isSymLink());
    // Nor may a second file, such as a temporary one, turn up beside the cache outside.
    QCOMPARE(entries(dir.filePath(QStringLiteral("outside"))), QStringList{QFileInfo(outside).fileName()});
    if (link == QLatin1String(".vellumsync-digests")) {
        // An old cache behind a link is not the tool's: the new one is made in the tool's folder.
        QVERIFY(note.isEmpty());
        QVERIFY(saved);
        QVERIFY(readfile(DigestCache::pathfor(target)).contains(digestb));
    } else {
        // The note differs by row, as either the folder or the file in it is the link; the error
        // of the failed save speaks of a symbolic link in both.
        QVERIFY2(note.contains(link == QLatin1String(".vellumsync") ? QStringLiteral("no folder of its own")
                                                                    : QStringLiteral("symbolic link")),
                 qPrintable(note));
        QVERIFY(!saved);
        QVERIFY2(cache.error().contains(QLatin1String("symbolic link")), qPrintable(cache.error()));
    }
}

void TestOwnFiles::oldDigestCacheIsCarriedOver_data()
{
    QTest::addColumn<bool>("newthere");  // a cache of the tool's folder is there too
    QTest::addColumn<bool>("dryrun");    // the run saves nothing

    QTest::newRow("old one only") << false << false;
    QTest::newRow("old one only, dry run") << false << true;
    QTest::newRow("old and new") << true << false;
}

void TestOwnFiles::oldDigestCacheIsCarriedOver()
{
    QFETCH(bool, newthere);
    QFETCH(bool, dryrun);

    // Setup: the cache an earlier version kept beside the mirror.
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    const QString song = target + QStringLiteral("/song.mp3");
    QVERIFY(QDir().mkpath(target));
    QVERIFY(writefile(song, "music"));
    const QString old = DigestCache::oldpathfor(target);
    QCOMPARE(old, target + QStringLiteral("/.vellumsync-digests"));
    QVERIFY(writefile(old, cachefor(song, digesta)));
    if (newthere) {
        QVERIFY(maketoolfolder(target).ok());
        // The same song with the other digest, so that the answer shows which of the two files was
        // used.
        QVERIFY(writefile(DigestCache::pathfor(target), cachefor(song, digestb)));
    }

    // Action.
    DigestCache cache;
    // An empty note: taking over the old cache is no event to report.
    QCOMPARE(cache.load(DigestCache::pathfor(target)), QString());
    const QByteArray found = known(cache, song);
    if (!dryrun)
        QVERIFY2(cache.save(), qPrintable(cache.error()));

    // Verify: the newer cache counts; once saved, the old one is gone.
    QCOMPARE(found, newthere ? digestb : digesta);
    // The old file goes with save(), not with load(), so a run that saves nothing loses nothing.
    QCOMPARE(QFileInfo::exists(old), dryrun);
    if (dryrun) {
        // Loading by itself must not make the tool's folder either.
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/.vellumsync")));
    } else {
        QCOMPARE(entries(target), QStringList({QStringLiteral(".vellumsync"), QStringLiteral("song.mp3")}));
        // For the old cache alone this is digesta, now in the new place; with both there, digestb
        // stays and the old digest is dropped.
        QCOMPARE(readfile(DigestCache::pathfor(target)), cachefor(song, found));
    }
}

void TestOwnFiles::oversizedDigestCacheIsRebuilt()
{
    // Setup: a cache file above the bound (sparse: it takes no room).
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    QVERIFY(maketoolfolder(target).ok());
    const QString path = DigestCache::pathfor(target);
    const QString song = target + QStringLiteral("/song.mp3");
    QVERIFY(writefile(song, "music"));
    QVERIFY(writefile(path, cachefor(song, digesta)));
    // One byte above the bound, the least that must be refused. The valid line stays at the start
    // and zeros follow, so digesta would be there to find if the file were read.
    QVERIFY(QFile::resize(path, DigestCache::maxfilebytes + 1));

    // Action.
    DigestCache cache;
    const QString note = cache.load(path);
    const QByteArray found = known(cache, song);
    cache.insert(song, *fileidentity(song), digestb);
    QVERIFY2(cache.save(), qPrintable(cache.error()));

    // Verify: not read, said so, and rebuilt small from what was learnt.
    QCOMPARE(found, QByteArray());
    QVERIFY2(note.contains(QStringLiteral("more than the %1 it may have: it is not read, but rebuilt")
                               .arg(DigestCache::maxfilebytes)),
             qPrintable(note));
    // Only the newly inserted line is left, without the old digest or the zeros.
    QCOMPARE(readfile(path), cachefor(song, digestb));
}

// Makes a QCoreApplication, which applicationFilePath() needs, and asks for no display.
QTEST_GUILESS_MAIN(TestOwnFiles)
#include "tst_ownfiles.moc"
