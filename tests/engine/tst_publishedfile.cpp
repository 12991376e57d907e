// SPDX-License-Identifier: GPL-3.0-or-later
// Small files published whole: what stands at the path (a link, a FIFO, a
// device node, a full disk) decides, and what is on the disk after is checked.

#include "publishedfile.h"
#include "smallfilesystem.h"
#include "testfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs publishfile, and in one test publishable, against real files, links, nodes and small full
// disks, and then inspects the disk itself rather than relying on the returned result alone. The
// tests follow one course: build the situation in a temporary folder of their own, publish,
// compare the outcome, then look at what stands in the folder. The helpers use lstat and readlink
// so that a link is judged as a link. Where root matters, tests either skip a row or step down to
// another user in a forked child. The declaration here lets PublishAt serve as a column type in
// the data tables.
Q_DECLARE_METATYPE(PublishAt)

namespace {

const QByteArray oldcontent = "the old content\n";
const QByteArray newcontent = "the new content, longer than the old one\n";

QStringList entries(const QString &folder)
{
    // System brings in FIFOs, sockets, device nodes and dangling links, Hidden the dot files;
    // without them a leftover could go unseen. Sorting by name lets callers compare with a fixed
    // list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Temporary files the publishing left behind anywhere below root.
QStringList leftovers(const QString &root)
{
    QStringList found;
    QDirIterator it(root, {QStringLiteral(".vellumsync-*")}, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// What a symbolic link says, as written.
QString linktarget(const QString &path)
{
    // readlink adds no terminating zero and returns -1 on failure; the array is therefore cut to
    // its result, with -1 raised to 0, and a path that is no link gives an empty string.
    QByteArray target(4096, '\0');
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target.data(), size_t(target.size()));
    return QFile::decodeName(target.left(qMax<ssize_t>(length, 0)));
}

struct stat statof(const QString &path)
{
    // The zeroed start means that a missing path reports mode 0, which passes no file type test
    // such as S_ISREG.
    struct stat status = {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status;
}

} // namespace

class TestPublishedFile : public QObject
{
    Q_OBJECT

private slots:
    void regularFileIsReplacedWhole_data();
    void regularFileIsReplacedWhole();
    void links_data();
    void links();
    void nodes_data();
    void nodes();
    void fullDisk_data();
    void fullDisk();
    void fileInAFolderThatTakesNoFile_data();
    void fileInAFolderThatTakesNoFile();
    void userFileThatMayNotBeWritten_data();
    void userFileThatMayNotBeWritten();
};

void TestPublishedFile::regularFileIsReplacedWhole_data()
{
    QTest::addColumn<PublishAt>("where");
    QTest::addColumn<bool>("existing");

    QTest::newRow("own file replaced") << PublishAt::ToolFile << true;
    QTest::newRow("own file made") << PublishAt::ToolFile << false;
    QTest::newRow("user's file replaced") << PublishAt::UserPath << true;
    QTest::newRow("user's file made") << PublishAt::UserPath << false;
}

void TestPublishedFile::regularFileIsReplacedWhole()
{
    QFETCH(PublishAt, where);
    QFETCH(bool, existing);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file"));
    if (existing) {
        QVERIFY(writefile(path, oldcontent));
        // Mode 0640 differs from the 0600 usual for temporary files and from the 0644 a common
        // umask gives, so finding it again later shows that it was carried over to the new file.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
    }

    const PublishResult result = publishfile(path, newcontent, where);

    QVERIFY2(result.ok(), qPrintable(result.reason));
    QVERIFY(!result.inplace);
    QCOMPARE(readfile(path), newcontent);
    QVERIFY(S_ISREG(statof(path).st_mode));
    if (existing)
        QCOMPARE(statof(path).st_mode & 07777, mode_t(0640));
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("file")});
}

void TestPublishedFile::links_data()
{
    QTest::addColumn<PublishAt>("where");
    // "name->target": a symbolic link; "name=>target": a hard link; paths below the test's folder.
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("landsat"); // where the new content is to be found, or nothing

    const QString published = QStringLiteral("inside/file");
    // For the tool's own file a symbolic link is refused with ELOOP wherever it leads: to a file,
    // to nothing or to a folder.
    QTest::newRow("own file, link to a file outside")
        << PublishAt::ToolFile << QStringList{QStringLiteral("inside/file->../outside/victim.txt")} << ELOOP
        << QString();
    QTest::newRow("own file, link to nothing outside")
        << PublishAt::ToolFile << QStringList{QStringLiteral("inside/file->../outside/new.txt")} << ELOOP << QString();
    QTest::newRow("own file, link to a folder")
        << PublishAt::ToolFile << QStringList{QStringLiteral("inside/file->../outside")} << ELOOP << QString();
    // A hard link is not refused. Replacing gives inside/file a new inode, so the other name,
    // outside/victim.txt, keeps the old content; a write in place would have changed both.
    QTest::newRow("own file, hard link from outside")
        << PublishAt::ToolFile << QStringList{QStringLiteral("inside/file=>outside/victim.txt")} << 0 << published;
    QTest::newRow("user's file, link to a file")
        << PublishAt::UserPath << QStringList{QStringLiteral("inside/file->../outside/victim.txt")} << 0
        << "outside/victim.txt";
    QTest::newRow("user's file, absolute link")
        << PublishAt::UserPath << QStringList{QStringLiteral("inside/file->ROOT/outside/victim.txt")} << 0
        << "outside/victim.txt";
    QTest::newRow("user's file, link to nothing yet")
        << PublishAt::UserPath << QStringList{QStringLiteral("inside/file->../outside/new.txt")} << 0
        << "outside/new.txt";
    // Each relative target is resolved from the folder of its link: file leads to inside/second,
    // and that one to outside/victim.txt.
    QTest::newRow("user's file, chain of links")
        << PublishAt::UserPath
        << QStringList{QStringLiteral("inside/second->../outside/victim.txt"), QStringLiteral("inside/file->second")}
        << 0 << "outside/victim.txt";
    QTest::newRow("user's file, links in a loop")
        << PublishAt::UserPath
        << QStringList{QStringLiteral("inside/file->other"), QStringLiteral("inside/other->file")} << ELOOP
        << QString();
    QTest::newRow("user's file, link to a folder")
        << PublishAt::UserPath << QStringList{QStringLiteral("inside/file->../outside")} << EISDIR << QString();
}

void TestPublishedFile::links()
{
    QFETCH(PublishAt, where);
    QFETCH(QStringList, links);
    QFETCH(int, error);
    QFETCH(QString, landsat);

    // Setup: the folder the file belongs in, and a file of someone else's outside it.
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("inside")) && QDir(dir.path()).mkpath(QStringLiteral("outside")));
    QVERIFY(writefile(dir.filePath(QStringLiteral("outside/victim.txt")), oldcontent));
    QMap<QString, QString> symlinks;
    for (QString entry : links) {
        entry.replace(QLatin1String("ROOT"), dir.path());
        if (entry.contains(QLatin1String("=>"))) {
            const QStringList parts = entry.split(QStringLiteral("=>"));
            // link takes the existing file first. Both names are below the test's folder, whereas
            // a symbolic link's target is stored as written and hence needs ../ to leave inside.
            QCOMPARE(::link(QFile::encodeName(dir.filePath(parts[1])).constData(),
                            QFile::encodeName(dir.filePath(parts[0])).constData()),
                     0);
        } else {
            const QStringList parts = entry.split(QStringLiteral("->"));
            QVERIFY(QFile::link(parts[1], dir.filePath(parts[0])));
            symlinks.insert(parts[0], parts[1]);
        }
    }

    // Action.
    const PublishResult result = publishfile(dir.filePath(QStringLiteral("inside/file")), newcontent, where);

    // Verify: published where the links lead, or refused; links stay links; nothing left over.
    QCOMPARE(result.error, error);
    QVERIFY(result.ok() || !result.reason.isEmpty());
    if (!landsat.isEmpty())
        QCOMPARE(readfile(dir.filePath(landsat)), newcontent);
    // When publishing is refused landsat is empty, so this check and the next both run: the victim
    // must be untouched and new.txt must not have appeared.
    if (landsat != QLatin1String("outside/victim.txt"))
        QCOMPARE(readfile(dir.filePath(QStringLiteral("outside/victim.txt"))), oldcontent);
    if (landsat != QLatin1String("outside/new.txt"))
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("outside/new.txt"))));
    for (auto it = symlinks.cbegin(); it != symlinks.cend(); ++it) {
        // Renaming a temporary file onto the link itself would turn the link into a regular file;
        // that is what this catches.
        QVERIFY2(QFileInfo(dir.filePath(it.key())).isSymLink(), qPrintable(it.key()));
        QCOMPARE(linktarget(dir.filePath(it.key())), it.value());
    }
    QCOMPARE(leftovers(dir.path()), QStringList());
}

void TestPublishedFile::nodes_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<PublishAt>("where");
    QTest::addColumn<int>("error");

    QTest::newRow("FIFO with a reader") << "fifo" << PublishAt::UserPath << 0;
    // Opening a FIFO for writing without blocking fails with ENXIO when nobody reads; a blocking
    // open would hang the test instead.
    QTest::newRow("FIFO nobody reads") << "lonely fifo" << PublishAt::UserPath << ENXIO;
    QTest::newRow("FIFO where an own file belongs") << "fifo" << PublishAt::ToolFile << EINVAL;
    QTest::newRow("folder") << "folder" << PublishAt::UserPath << EISDIR;
    QTest::newRow("socket") << "socket" << PublishAt::UserPath << EINVAL;
    QTest::newRow("null device") << "null" << PublishAt::UserPath << 0;
    QTest::newRow("device that is always full") << "full" << PublishAt::UserPath << ENOSPC;
    QTest::newRow("null device where an own file belongs") << "null" << PublishAt::ToolFile << EINVAL;
    QTest::newRow("block device") << "block" << PublishAt::UserPath << EINVAL;
}

void TestPublishedFile::nodes()
{
    QFETCH(QString, node);
    QFETCH(PublishAt, where);
    QFETCH(int, error);

    // Setup: the node, made in the test's own folder only.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("node"));
    const QByteArray encoded = QFile::encodeName(path);
    int reader = -1;
    // Guards are set up before anything is opened and capture by reference, so they see the later
    // descriptor. They are needed because a failing QVERIFY or QCOMPARE returns from the function
    // at once.
    const auto closereader = qScopeGuard([&reader] {
        if (reader >= 0)
            ::close(reader);
    });
    int listening = -1;
    const auto closesocket = qScopeGuard([&listening] {
        if (listening >= 0)
            ::close(listening);
    });
    if (node.endsWith(QLatin1String("fifo"))) {
        QCOMPARE(::mkfifo(encoded.constData(), 0600), 0);
        // Only the exact name gets a reader; lonely fifo matches endsWith and stays without one.
        // O_NONBLOCK is needed, as a plain open would wait for a writer that comes later in this
        // same thread.
        if (node == QLatin1String("fifo"))
            reader = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } else if (node == QLatin1String("folder")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("node")));
    } else if (node == QLatin1String("socket")) {
        listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // Strictly less leaves at least one zero byte after the path in the zeroed address. A
        // temporary folder with a long name fails here instead of being cut off.
        QVERIFY(size_t(encoded.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        QCOMPARE(::bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    } else {
        // Character devices 1,3 (null) and 1,7 (full); a block device no driver serves.
        const dev_t number = node == QLatin1String("null")   ? makedev(1, 3)
                             : node == QLatin1String("full") ? makedev(1, 7)
                                                             : makedev(0, 0);
        if (::mknod(encoded.constData(), (node == QLatin1String("block") ? S_IFBLK : S_IFCHR) | 0600, number) != 0)
            QSKIP("device nodes can be made by root only");
    }
    const struct stat before = statof(path);

    // Action.
    const PublishResult result = publishfile(path, newcontent, where);

    // Verify: the node is still there, the same node, and nothing was put beside it.
    if (error == 0 && result.error == EACCES && S_ISCHR(before.st_mode))
        QSKIP("device nodes cannot be opened on this file system (nodev)");
    QCOMPARE(result.error, error);
    QCOMPARE(result.inplace, error == 0);
    if (error != 0)
        QVERIFY(!result.reason.isEmpty());
    const struct stat after = statof(path);
    QCOMPARE(after.st_mode, before.st_mode);
    // The same inode means that no rename has put another file in its place; the device number has
    // to hold as well.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_rdev, before.st_rdev);
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("node")});
    if (reader >= 0) {
        QByteArray received(4096, '\0');
        // The content is far smaller than a pipe's buffer, so the writer finished before this
        // read. The reader does not block: a refused write gives 0 or -1, and both become an empty
        // array.
        const ssize_t count = ::read(reader, received.data(), size_t(received.size()));
        QCOMPARE(received.left(qMax<ssize_t>(count, 0)), error == 0 ? newcontent : QByteArray());
    }
}

void TestPublishedFile::fullDisk_data()
{
    QTest::addColumn<PublishAt>("where");
    QTest::addColumn<qint64>("room"); // bytes left free

    QTest::newRow("own file, no room at all") << PublishAt::ToolFile << qint64(0);
    // With 8192 bytes free and 65536 to write, the disk can run out midway, not just at the first
    // byte.
    QTest::newRow("own file, room for a part") << PublishAt::ToolFile << qint64(8192);
    QTest::newRow("user's file, no room at all") << PublishAt::UserPath << qint64(0);
    QTest::newRow("user's file, room for a part") << PublishAt::UserPath << qint64(8192);
}

void TestPublishedFile::fullDisk()
{
    QFETCH(PublishAt, where);
    QFETCH(qint64, room);

    // Setup: the old file on a small file system that is then filled up.
    QTemporaryDir dir;
    SmallFileSystem disk(dir.path(), 256);
    if (!disk.mounted())
        QSKIP(disk.reason().constData());
    const QString path = dir.filePath(QStringLiteral("file"));
    QVERIFY(writefile(path, oldcontent));
    // Filled only after the old file is written, which needs room itself. The .filler entry in the
    // last check comes from this.
    QVERIFY(disk.fill(room));
    const QByteArray big(64 * 1024, 'n');

    // Action.
    const PublishResult result = publishfile(path, big, where);

    // Verify: refused with the reason, the old file whole, no temporary file left.
    QCOMPARE(result.error, ENOSPC);
    QVERIFY2(result.reason.contains(QLatin1String("No space left on device")), qPrintable(result.reason));
    QCOMPARE(readfile(path), oldcontent);
    QCOMPARE(entries(dir.path()), QStringList({QStringLiteral(".filler"), QStringLiteral("file")}));
}

void TestPublishedFile::fileInAFolderThatTakesNoFile_data()
{
    QTest::addColumn<bool>("full"); // the disk has no room left

    QTest::newRow("room enough") << false;
    QTest::newRow("a full disk") << true;
}

void TestPublishedFile::fileInAFolderThatTakesNoFile()
{
    QFETCH(bool, full);

    // Setup: a file its user may write, in a folder that takes no new file from that user.
    QTemporaryDir dir;
    std::unique_ptr<SmallFileSystem> disk;
    if (full) {
        disk = std::make_unique<SmallFileSystem>(dir.path(), 64);
        if (!disk->mounted())
            QSKIP(disk->reason().constData());
    }
    // QTemporaryDir makes its folder with mode 0700, which would keep user 65534 from even
    // reaching the file.
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("locked")));
    const QString path = dir.filePath(QStringLiteral("locked/file"));
    QVERIFY(writefile(path, oldcontent));
    // Root is not held back by folder permissions, so as root the test has to hand the file to
    // another user and publish as that user.
    const bool root = ::geteuid() == 0;
    const uid_t user = root ? 65534 : ::geteuid();
    if (root)
        QCOMPARE(::chown(QFile::encodeName(path).constData(), user, user), 0);
    // Locked only after the file is inside. No temporary file can be made beside it any more,
    // which leaves writing in place.
    QCOMPARE(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("locked"))).constData(), 0555), 0);
    // Runs before dir is destroyed, so that the folder can be emptied again, also when a check
    // returns early.
    const auto unlock = qScopeGuard(
        [&dir] { ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("locked"))).constData(), 0755); });
    if (full)
        QVERIFY(disk->fill());
    const QByteArray content = full ? QByteArray(32 * 1024, 'n') : newcontent;

    // Action: as that user (root becomes nobody in a child process for it).
    int error = -1;
    if (root) {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The group is dropped first, since after setuid the right to change it is gone. _exit
            // leaves without running destructors, which would otherwise remove the parent's
            // temporary folder.
            if (::setgid(user) != 0 || ::setuid(user) != 0)
                ::_exit(255);
            ::_exit(publishfile(QFile::encodeName(path), content, PublishAt::UserPath).error);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // An exit status has eight bits: the error number, such as 28 for ENOSPC, fits, and 255 is
        // kept for a failed change of user.
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) != 255);
        error = WEXITSTATUS(status);
    } else {
        error = publishfile(path, content, PublishAt::UserPath).error;
    }

    // Verify: written in place when there is room; on a full disk refused, the old content whole.
    QCOMPARE(error, full ? ENOSPC : 0);
    // On the full disk 32768 bytes cannot replace the old content, so this fails if the file is
    // truncated before room is known.
    QCOMPARE(readfile(path), full ? oldcontent : content);
    QCOMPARE(entries(dir.filePath(QStringLiteral("locked"))), QStringList{QStringLiteral("file")});
}

void TestPublishedFile::userFileThatMayNotBeWritten_data()
{
    QTest::addColumn<int>("mode");        // of the user's file
    QTest::addColumn<bool>("linked");     // the path is a link to it
    QTest::addColumn<bool>("otheruser");  // written by a user who does not own it
    QTest::addColumn<QString>("reason");  // empty: it is written

    // The folder takes new files, so a replacement would be possible; the refusal rests on the
    // file's mode. It is expected from root too, whom the kernel would let write.
    QTest::newRow("read-only for all") << 0444 << false << false << "it is read-only (mode 0444), and is not replaced";
    QTest::newRow("read-only, through a link") << 0444 << true << false << "it is read-only (mode 0444), and is not replaced";
    QTest::newRow("writable by its owner, who writes") << 0644 << false << false << "";
    QTest::newRow("writable by its owner, another writes")
        << 0644 << false << true << "this user may not write it (Permission denied), and it is not replaced";
}

void TestPublishedFile::userFileThatMayNotBeWritten()
{
    QFETCH(int, mode);
    QFETCH(bool, linked);
    QFETCH(bool, otheruser);
    QFETCH(QString, reason);
    if (otheruser && ::geteuid() != 0)
        QSKIP("only root can write as another user");

    // Setup: the user's file with its permissions, in a folder anyone may write to.
    QTemporaryDir dir;
    // Open to all, so that the other user's refusal can come only from the file and not from its
    // folder.
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    const QString path = linked ? dir.filePath(QStringLiteral("link.ini")) : file;
    QVERIFY(writefile(file, oldcontent));
    QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(mode)), 0);
    if (linked)
        QVERIFY(QFile::link(file, path));
    const struct stat before = statof(file);

    // Action: asked beforehand, then written (as another user in a child process).
    PublishResult asked;
    PublishResult written;
    if (otheruser) {
        // The reasons are text, which an exit status cannot carry, so the child sends them through
        // a pipe.
        int pipefd[2];
        QCOMPARE(::pipe(pipefd), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(pipefd[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(255);
            const QByteArray said = publishable(path).reason.toUtf8() + '\n' + publishfile(path, newcontent, PublishAt::UserPath).reason.toUtf8();
            (void)!::write(pipefd[1], said.constData(), size_t(said.size()));
            ::_exit(0);
        }
        ::close(pipefd[1]);
        QByteArray said(4096, '\0');
        // One read is enough: the child sends its text in a single short write. Having closed its
        // own write end, the parent gets 0 and does not hang if the child ends without writing.
        const ssize_t count = ::read(pipefd[0], said.data(), size_t(said.size()));
        ::close(pipefd[0]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const QList<QByteArray> lines = said.left(qMax<ssize_t>(count, 0)).split('\n');
        // The line feed between the reasons gives two parts even when both are empty; no output
        // gives one part and fails. Neither reason may contain a line feed.
        QCOMPARE(lines.size(), 2);
        asked.reason = QString::fromUtf8(lines.at(0));
        written.reason = QString::fromUtf8(lines.at(1));
    } else {
        asked = publishable(path);
        written = publishfile(path, newcontent, PublishAt::UserPath);
    }

    // Verify: the same answer before as at the write; a refused file stands as it was, never replaced.
    QCOMPARE(asked.reason, reason);
    QCOMPARE(written.reason, reason);
    if (!reason.isEmpty()) {
        QCOMPARE(readfile(file), oldcontent);
        // The same content alone could also be a new copy; the inode shows that the file was not
        // swapped.
        QCOMPARE(statof(file).st_ino, before.st_ino);
        QCOMPARE(statof(file).st_mode, before.st_mode);
    } else {
        QCOMPARE(readfile(file), newcontent);
    }
    QCOMPARE(entries(dir.path()), linked ? QStringList({QStringLiteral("link.ini"), QStringLiteral("settings.ini")})
                                         : QStringList{QStringLiteral("settings.ini")});
}

// A core application without GUI is enough, so no display is needed.
QTEST_GUILESS_MAIN(TestPublishedFile)
#include "tst_publishedfile.moc"
