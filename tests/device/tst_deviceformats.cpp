// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicefaults.h"
#include "devicefile.h"
#include "devicefolders.h"
#include "devicegeneratedfile.h"
#include "devicehistory.h"
#include "devicelistingfaults.h"
#include "devicelistings.h"
#include "deviceprotocol.h"
#include "deviceservedfile.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QSet>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <optional>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Checks the simulator's building blocks by calling them directly, with no child process and no
// connection: the folder table, listings, opening of files, generated content, the choice of
// faults and the parsing of requests. The declarations at the top let the fault and listing types
// serve as columns of QTest's data tables. Where a slot has a partner ending in _data, the partner
// fills a table of rows, and the test then runs once per row and fetches its columns by name.
// Tests that need files build them in a temporary directory of their own, mostly through
// writeFile(), so they do not depend on each other's files.
Q_DECLARE_METATYPE(DeviceFaults::MalformedListing)
Q_DECLARE_METATYPE(DeviceFaults::DigestField)
Q_DECLARE_METATYPE(DeviceFaults::UploadReceipt)
Q_DECLARE_METATYPE(ListingFormat)
Q_DECLARE_METATYPE(DeviceFaults::Transfer)
Q_DECLARE_METATYPE(DeviceFaults)
Q_DECLARE_METATYPE(DeviceFaults::Servings)
Q_DECLARE_METATYPE(QList<ListedFolder>)
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {

// Makes the missing parent directories too, so a test can name "sub/deeper.txt" straight away. A
// failed QVERIFY in here returns from this helper alone: the test is marked as failed but its next
// lines still run.
void writeFile(const QString &path, const QByteArray &content, qint64 modified)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    // The content is closed first, because a write that reached the disk later would move the
    // modification time on. setFileTime() needs an open file, and opening it read-only does not
    // empty it again.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(modified), QFileDevice::FileModificationTime));
}

} // namespace

// QTest finds the table for a test by its name with _data added, so the two slots have to be
// renamed together. A column's name and type must likewise agree between addColumn() and QFETCH.
class TestDeviceFormats : public QObject
{
    Q_OBJECT

private slots:
    void folderTable();
    void folderDirectory_data();
    void folderDirectory();

    void lineListingOfADirectory();
    void xmlListingOfATree_data();
    void xmlListingOfATree();
    void xmlListingOfAMissingDirectory();
    void listingsLeaveOutLinksAndSpecialFiles();
    void listingsCarryNamesAsBytes();
    void listedNamesInByteOrder();
    void xmlEscaping_data();
    void xmlEscaping();

    void fileInFolder_data();
    void fileInFolder();
    void fileInFolderFollowsLinksOnlyInside_data();
    void fileInFolderFollowsLinksOnlyInside();
    void fileInFolderRefusesSpecialFiles();
    void plainFileNames_data();
    void plainFileNames();

    void listingFlaws_data();
    void listingFlaws();
    void hugeListing_data();
    void hugeListing();
    void hugeListingWithSizeText();
    void generatedFilesInListings_data();
    void generatedFilesInListings();
    void generatedFileContent_data();
    void generatedFileContent();
    void generatedFileContentIsItsPathsOwn();
    void generatedFileDevice();
    void servedDigest_data();
    void servedDigest();
    void corruptedServings_data();
    void corruptedServings();
    void invertedMiddleByte_data();
    void invertedMiddleByte();
    void history();
    void uploadReceiptBody_data();
    void uploadReceiptBody();
    void announcedLength_data();
    void announcedLength();
    void stallChoice_data();
    void stallChoice();

    void takeRequest();
    void takeRequestFindsTheFirstTerminator_data();
    void takeRequestFindsTheFirstTerminator();
    void requestFields();
    void decimal_data();
    void decimal();
};

void TestDeviceFormats::folderTable()
{
    const auto &folders = deviceFolders();
    // The order counts as well as the content, since the rows are compared by position. Paths end
    // in a slash, so a file name can be put straight after them.
    const QList<std::pair<qint32, QByteArray>> expected{
        {0, "/eTablet/var/ebook/"},       {2, "/eTablet/var/photos/"},     {4, "/eTablet/var/enotes/"},
        {5, "/mnt/extsdcard/note/"},      {6, "/eTablet/var/music/"},      {8, "/eTablet/var/voicememo/"},
        {12, "/eTablet/etc/db/"},         {14, "/eTablet/etc/template/"},  {31, "/eTablet/"},
        {32, "/usr/local/eTablet/bin/"},  {33, "/eTablet/etc/"},           {34, "/eTablet/var/"},
        {35, "/usr/local/eTablet/lib/"},  {36, "/mnt/extsdcard/"},
        {37, "/usr/local/eTablet/bin/ebookreader/"},
    };
    // The sizes are compared first, so the loop below cannot index past the end of the real table.
    QCOMPARE(qsizetype(folders.size()), expected.size());
    for (qsizetype row = 0; row < expected.size(); ++row) {
        QCOMPARE(folders[row].id, expected[row].first);
        QCOMPARE(QByteArray(folders[row].path), expected[row].second);
    }
}

void TestDeviceFormats::folderDirectory_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<qint32>("id");
    QTest::addColumn<QString>("expected");

    QTest::newRow("ebook") << "/srv/dev" << 0 << "/srv/dev/eTablet/var/ebook/";
    // The root's own slash must not be doubled: "/srv/dev/" and "/eTablet/var/music/" meet in one
    // slash.
    QTest::newRow("root with trailing slash") << "/srv/dev/" << 6 << "/srv/dev/eTablet/var/music/";
    QTest::newRow("last row") << "/srv/dev" << 37 << "/srv/dev/usr/local/eTablet/bin/ebookreader/";
    // An id without a row gives no directory, which the test turns into a null string. Id 1 lies
    // between two known ids and -1 below them all, so neither may fall back to a neighbouring row.
    QTest::newRow("unknown") << "/srv/dev" << 1 << QString();
    QTest::newRow("negative") << "/srv/dev" << -1 << QString();
}

void TestDeviceFormats::folderDirectory()
{
    QFETCH(QString, root);
    QFETCH(qint32, id);
    QFETCH(QString, expected);
    QCOMPARE(deviceFolderDirectory(root, id).value_or(QString()), expected);
}

void TestDeviceFormats::lineListingOfADirectory()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeFile(dir.filePath(QStringLiteral("zeta.txt")), "zz", 1000);
    writeFile(dir.filePath(QStringLiteral("\u65e5\u672c\u8a9e.txt")), "nihongo", 2000);
    writeFile(dir.filePath(QStringLiteral(".hidden")), "h", 3000);
    writeFile(dir.filePath(QStringLiteral("sub/deeper.txt")), "not listed", 4000);

    // A record is size, folder id, name, modification time in seconds and a 0, separated by line
    // feeds, and it ends in a backslash and an n as two characters. The file zeta.txt with 2 bytes
    // gives 2, 6, zeta.txt, 1000, 0. Names are ordered by bytes, '.' before 'z' before 0xE6. The
    // subfolder and its file do not appear.
    const QByteArray expected = "1\n6\n.hidden\n3000\n0\\n"
                                "2\n6\nzeta.txt\n1000\n0\\n"
                                "7\n6\n\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt\n2000\n0\\n";
    QCOMPARE(lineListing(6, listedFiles(QFile::encodeName(dir.path()))), expected);
    // A missing directory is no error here: it gives an empty listing, just as a directory without
    // files would.
    QCOMPARE(lineListing(6, listedFiles(QFile::encodeName(dir.filePath(QStringLiteral("missing"))))), QByteArray());
}

void TestDeviceFormats::xmlListingOfATree_data()
{
    QTest::addColumn<bool>("relative");
    QTest::newRow("absolute path") << false;
    QTest::newRow("path relative to the working directory") << true;
}

void TestDeviceFormats::xmlListingOfATree()
{
    QFETCH(bool, relative);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeFile(dir.filePath(QStringLiteral("top.jpg")), "123", 0);
    writeFile(dir.filePath(QStringLiteral("Camera/a.jpg")), "4567", 0);
    writeFile(dir.filePath(QStringLiteral("Camera/2024/b.jpg")), "89", 0);
    writeFile(dir.filePath(QStringLiteral("Camera 2/c.jpg")), "0", 0);
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Zeta/empty"))));

    // The folders are ordered by the bytes of their whole path. A space (0x20) sorts before a
    // slash (0x2F), so "Camera 2" comes between "Camera" and its subfolder "Camera/2024". Folders
    // without files are listed too, and each carries the id that was asked for.
    const QByteArray expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<filelist>\n"
                                "<folder id=\"2\" name=\"\">\n<file size=\"3\" name=\"top.jpg\"/>\n</folder>\n"
                                "<folder id=\"2\" name=\"Camera\">\n<file size=\"4\" name=\"a.jpg\"/>\n</folder>\n"
                                "<folder id=\"2\" name=\"Camera 2\">\n<file size=\"1\" name=\"c.jpg\"/>\n</folder>\n"
                                "<folder id=\"2\" name=\"Camera/2024\">\n<file size=\"2\" name=\"b.jpg\"/>\n</folder>\n"
                                "<folder id=\"2\" name=\"Zeta\">\n</folder>\n"
                                "<folder id=\"2\" name=\"Zeta/empty\">\n</folder>\n"
                                "</filelist>\n";
    const QString working = QDir::currentPath();
    // The working directory becomes the parent of the temporary one, so that in the relative row
    // the bare directory name with a slash leads to the same tree.
    QVERIFY(QDir::setCurrent(QFileInfo(dir.path()).path()));
    const QString path = relative ? QFileInfo(dir.path()).fileName() + QStringLiteral("/") : dir.path();
    const QByteArray listing = xmlListing(2, listedFolderTree(QFile::encodeName(path)));
    // The old working directory is restored before the comparison, because a failing QCOMPARE
    // returns at once and would leave the later tests in the wrong place.
    QVERIFY(QDir::setCurrent(working));
    QCOMPARE(listing, expected);
}

void TestDeviceFormats::xmlListingOfAMissingDirectory()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Missing and empty are told apart in the tree: a missing directory gives no folder at all, an
    // empty one gives a single folder with an empty name, which stands for the directory itself.
    QVERIFY(listedFolderTree(QFile::encodeName(dir.filePath(QStringLiteral("missing")))).isEmpty());
    QCOMPARE(listedFolderTree(QFile::encodeName(dir.path())).size(), 1);
    QCOMPARE(xmlListing(7, listedFolderTree(QFile::encodeName(dir.path()))),
             QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<filelist>\n<folder id=\"7\" name=\"\">\n"
                        "</folder>\n</filelist>\n"));
}

void TestDeviceFormats::listingsLeaveOutLinksAndSpecialFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray root = QFile::encodeName(dir.path());
    writeFile(dir.filePath(QStringLiteral("real.txt")), "1234", 0);
    writeFile(dir.filePath(QStringLiteral(".hidden")), "h", 0);
    writeFile(dir.filePath(QStringLiteral("sub/inner.txt")), "12", 0);
    // The three links cover a file, a folder and a target that does not exist. Following them
    // would list real.txt and inner.txt twice, under a second name.
    QVERIFY(::symlink("real.txt", (root + "/link.txt").constData()) == 0);
    QVERIFY(::symlink("sub", (root + "/sublink").constData()) == 0);
    QVERIFY(::symlink("missing", (root + "/dangling").constData()) == 0);
    QVERIFY(::mkfifo((root + "/pipe").constData(), 0600) == 0);

    // Hidden files stay in the listing; the links, the FIFO and, in the line form, the subfolder
    // do not. The times are 0 because the files were written with that time.
    QCOMPARE(lineListing(3, listedFiles(root)), QByteArray("1\n3\n.hidden\n0\n0\\n4\n3\nreal.txt\n0\n0\\n"));
    QCOMPARE(xmlListing(3, listedFolderTree(root)),
             QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<filelist>\n"
                        "<folder id=\"3\" name=\"\">\n<file size=\"1\" name=\".hidden\"/>\n"
                        "<file size=\"4\" name=\"real.txt\"/>\n</folder>\n"
                        "<folder id=\"3\" name=\"sub\">\n<file size=\"2\" name=\"inner.txt\"/>\n</folder>\n"
                        "</filelist>\n"));
}

void TestDeviceFormats::listingsCarryNamesAsBytes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray root = QFile::encodeName(dir.path());
    // A name that is not UTF-8 and one with an ampersand, as the file system holds them.
    const QList<QByteArray> names{"latin\xe9.txt", "a&b.txt"};
    for (const QByteArray &name : names) {
        // The file is made with open() because the byte 0xE9 alone is not valid UTF-8 and would
        // not survive the way through a QString. O_EXCL makes the call fail if the name is already
        // there.
        const int handle = ::open((root + '/' + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(handle >= 0);
        QCOMPARE(::write(handle, "xy", 2), ssize_t(2));
        ::close(handle);
    }

    const QList<ListedFile> files = listedFiles(root);
    QCOMPARE(files.size(), 2);
    // ListedFile holds the raw name. The ampersand is escaped only when the XML is written, so the
    // line listing can carry the same name unchanged.
    QCOMPARE(files[0].name, QByteArray("a&b.txt"));
    QCOMPARE(files[1].name, QByteArray("latin\xe9.txt"));
    QCOMPARE(files[1].size, 2);
    QVERIFY(lineListing(0, files).contains("\nlatin\xe9.txt\n"));
    const QByteArray xml = xmlListing(0, listedFolderTree(root));
    QVERIFY(xml.contains("name=\"a&amp;b.txt\""));
    // The XML declares itself UTF-8, so the stray byte cannot be passed on. It becomes U+FFFD, in
    // UTF-8 the three bytes EF BF BD, and the name in the XML no longer leads back to the file.
    QVERIFY(xml.contains("name=\"latin\xef\xbf\xbd.txt\""));
    // The file is served under the name the line listing gave.
    QVERIFY(DeviceFile::openInFolder(root, "latin\xe9.txt").isOpen());
    // Qt cannot name it to remove it with the directory.
    QCOMPARE(::unlink((root + "/latin\xe9.txt").constData()), 0);
}

void TestDeviceFormats::listedNamesInByteOrder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QList<QByteArray> names;
    // 7919 shares no factor with 300, so i * 7919 % 300 gives each number from 0 to 299 once, in
    // mixed order: 0, 119, 238 and so on. The endings take turns, which makes names such as 0B.txt
    // and 119a.txt and puts upper case, lower case and a two-byte letter into the sorting.
    for (int i = 0; i < 300; ++i)
        names.append(QByteArray::number((i * 7919) % 300) + (i % 3 == 0 ? "B" : i % 3 == 1 ? "a" : "\xc3\xa4") + ".txt");
    // These names add the cases where one name is the beginning of another, such as "a", "a." and
    // "a..": the shorter one comes first.
    names += {"Z", "a", "a.", "a..", "_", "\xe6\x97\xa5"};
    for (const QByteArray &name : names)
        writeFile(dir.filePath(QString::fromUtf8(name)), "x", 0);

    QList<QByteArray> listed;
    for (const ListedFile &file : listedFiles(QFile::encodeName(dir.path())))
        listed.append(file.name);
    // QByteArray compares byte by byte, without regard to the locale. The expected order therefore
    // does not change with the language settings of the machine.
    std::sort(names.begin(), names.end());
    QCOMPARE(listed, names);
}

void TestDeviceFormats::xmlEscaping_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArray>("readBack");
    // Passing the values through QByteArray parameters gives each column its declared type. Bare
    // string literals put into the row would not match the QByteArray columns.
    auto row = [](const char *tag, const QByteArray &text, const QByteArray &expected, const QByteArray &readBack) {
        QTest::newRow(tag) << text << expected << readBack;
    };
    const QByteArray replacement = "\xef\xbf\xbd";
    row("plain", "a b.txt", "a b.txt", "a b.txt");
    row("all four", "<a & \"b\">", "&lt;a &amp; &quot;b&quot;&gt;", "<a & \"b\">");
    // An apostrophe needs no escape, since the attribute values are written between double quotes.
    row("apostrophe kept", "it's", "it's", "it's");
    row("entity text escaped again", "&amp;", "&amp;amp;", "&amp;");
    row("UTF-8 kept", "M\xc3\xa4rchen", "M\xc3\xa4rchen", "M\xc3\xa4rchen");
    row("beyond the first plane kept", "\xf0\x9f\x98\x80.txt", "\xf0\x9f\x98\x80.txt", "\xf0\x9f\x98\x80.txt");
    // A parser turns a raw tab, line feed or carriage return in an attribute into a space. Written
    // as character references they come back as they were.
    row("tab, line feed, carriage return", "a\tb\nc\rd", "a&#x9;b&#xA;c&#xD;d", "a\tb\nc\rd");
    const QByteArray controls = "\x7f\xc2\x80\xc2\x85\xc2\x9f";
    // XML 1.0 allows these characters, so they are kept as references. The bytes C2 85, for
    // example, are U+0085 and become "&#x85;".
    row("DEL and C1 controls", controls, "&#x7F;&#x80;&#x85;&#x9F;", controls);
    const QByteArray bidi = "\xe2\x80\xae" "a\xe2\x81\xa9";
    row("bidi controls kept", bidi, bidi, bidi);
    // The length 5 is given because the text holds a NUL, at which a plain literal would end. XML
    // 1.0 does not allow these four controls even as references, so each one becomes U+FFFD and
    // the full stop stays.
    row("C0 controls and NUL", QByteArray("\x01\x1b\0\x0c.", 5), replacement.repeated(4) + ".",
        replacement.repeated(4) + ".");
    // Each of the two bad bytes gets a replacement of its own. The literal is split before the "a"
    // because that letter would otherwise be read as one more hex digit of the escape.
    row("not UTF-8", "\xff\xe9" "a", replacement.repeated(2) + "a", replacement.repeated(2) + "a");
    row("U+FFFE and U+FFFF", "\xef\xbf\xbe\xef\xbf\xbf", replacement.repeated(2), replacement.repeated(2));
}

void TestDeviceFormats::xmlEscaping()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, readBack);
    QCOMPARE(xmlEscaped(text), expected);
    // xmlReadBack() foretells what a reader will get from the escaped name. The next lines hold it
    // against a real parser, so the two functions cannot drift apart unnoticed.
    QCOMPARE(xmlReadBack(text), readBack);
    // In an attribute of a document, it reads back as said.
    QXmlStreamReader reader("<?xml version=\"1.0\" encoding=\"UTF-8\"?><f n=\"" + expected + "\"/>");
    QVERIFY(reader.readNextStartElement());
    QCOMPARE(reader.attributes().value(QLatin1String("n")).toString(), QString::fromUtf8(readBack));
    // One more step takes the reader beyond the attributes, so an error right behind them is seen
    // by the check below.
    reader.readNext();
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
}

void TestDeviceFormats::fileInFolder_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("expected"); // relative to the folder, empty when refused

    QTest::newRow("leading slash") << QByteArray("/a.txt") << "a.txt";
    QTest::newRow("no leading slash") << QByteArray("a.txt") << "a.txt";
    QTest::newRow("several leading slashes") << QByteArray("///a.txt") << "a.txt";
    QTest::newRow("subfolder") << QByteArray("sub/b.txt") << "sub/b.txt";
    QTest::newRow("non-ASCII") << QByteArray("sub/\xc3\xbc.txt") << "sub/\u00fc.txt";
    QTest::newRow("parent") << QByteArray("../outside.txt") << QString();
    // A ".." is refused wherever it stands in the path, even here, where the result would be a.txt
    // inside the folder.
    QTest::newRow("parent inside") << QByteArray("sub/../a.txt") << QString();
    QTest::newRow("parent at the end") << QByteArray("sub/..") << QString();
    // The 10 bytes are a.txt, the NUL and .jpg. Cut off at the NUL, the path would name a.txt,
    // which does exist, so this row fails if the NUL is overlooked.
    QTest::newRow("NUL") << QByteArray("a.txt\0.jpg", 10) << QString();
    QTest::newRow("a folder") << QByteArray("sub") << QString();
    QTest::newRow("missing") << QByteArray("nothing.txt") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("only a slash") << QByteArray("/") << QString();
}

void TestDeviceFormats::fileInFolder()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("folder/"));
    writeFile(folder + QStringLiteral("a.txt"), "a", 0);
    writeFile(folder + QStringLiteral("sub/b.txt"), "b", 0);
    writeFile(folder + QStringLiteral("sub/\u00fc.txt"), "u", 0);
    // This file really exists one level above the folder. The row "../outside.txt" is thus refused
    // for its path and not because nothing is there.
    writeFile(dir.filePath(QStringLiteral("outside.txt")), "secret", 0);

    DeviceFile file = DeviceFile::openInFolder(QFile::encodeName(folder), path);
    // The refused rows end here. The rest compares with a separate reading of the expected file,
    // which shows that the right file was opened and not just any file.
    if (expected.isEmpty()) {
        QVERIFY(!file.isOpen());
        return;
    }
    QVERIFY(file.isOpen());
    QFile original(folder + expected);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray content = original.readAll();
    QCOMPARE(file.size(), content.size());
    QByteArray read;
    QVERIFY(file.readAll(read));
    QCOMPARE(read, content);
}

void TestDeviceFormats::fileInFolderFollowsLinksOnlyInside_data()
{
    QTest::addColumn<QByteArray>("link");   // made inside the folder
    QTest::addColumn<QString>("target");    // what it points at; "@" stands for the temporary directory
    QTest::addColumn<QByteArray>("path");   // asked for
    QTest::addColumn<bool>("served");

    QTest::newRow("absolute link out") << QByteArray("link.txt") << "@/outside.txt" << QByteArray("link.txt") << false;
    QTest::newRow("relative link out") << QByteArray("up.txt") << "../outside.txt" << QByteArray("up.txt") << false;
    QTest::newRow("absolute link inside")
        << QByteArray("inner-link.txt") << "@/folder/inside.txt" << QByteArray("inner-link.txt") << true;
    QTest::newRow("relative link inside") << QByteArray("near.txt") << "inside.txt" << QByteArray("near.txt") << true;
    // Here the link is a folder in the middle of the path, so checking the last part alone would
    // miss it.
    QTest::newRow("folder link out") << QByteArray("away") << "@" << QByteArray("away/outside.txt") << false;
    QTest::newRow("folder link inside") << QByteArray("again") << "." << QByteArray("again/inside.txt") << true;
    QTest::newRow("absolute folder link inside")
        << QByteArray("same") << "@/folder" << QByteArray("same/inside.txt") << true;
}

void TestDeviceFormats::fileInFolderFollowsLinksOnlyInside()
{
    QFETCH(QByteArray, link);
    QFETCH(QString, target);
    QFETCH(QByteArray, path);
    QFETCH(bool, served);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeFile(dir.filePath(QStringLiteral("outside.txt")), "secret", 0);
    writeFile(dir.filePath(QStringLiteral("folder/inside.txt")), "fine", 0);
    const QByteArray folder = QFile::encodeName(dir.filePath(QStringLiteral("folder")));
    // The temporary directory is known only now, so the absolute targets are completed here:
    // "@/outside.txt" becomes a full path. Targets without an "@" stay relative to the folder that
    // holds the link.
    target.replace(QLatin1Char('@'), dir.path());
    QVERIFY(::symlink(QFile::encodeName(target).constData(), (folder + '/' + link).constData()) == 0);

    DeviceFile file = DeviceFile::openInFolder(folder, path);
    QCOMPARE(file.isOpen(), served);
    if (served) {
        QByteArray content;
        QVERIFY(file.readAll(content));
        // The two files differ in content, so "fine" proves that the link led to the file inside
        // the folder.
        QCOMPARE(content, QByteArray("fine"));
    }
}

void TestDeviceFormats::fileInFolderRefusesSpecialFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path());
    // Opening a FIFO for reading would wait for a writer: it must be refused without blocking.
    QVERIFY(::mkfifo((folder + "/pipe").constData(), 0600) == 0);
    QVERIFY(!DeviceFile::openInFolder(folder, "pipe").isOpen());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    // Unix lets a program open a directory for reading, so a successful open is not enough to tell
    // that the path is a file.
    QVERIFY(!DeviceFile::openInFolder(folder, "sub").isOpen());
    QVERIFY(!DeviceFile::openInFolder(folder + "/missing", "a.txt").isOpen());
}

void TestDeviceFormats::plainFileNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("plain");
    QTest::newRow("ordinary") << QByteArray("a song.mp3") << true;
    // Dots are a matter only when they are the whole name, as in the rows "." and ".." below.
    QTest::newRow("dots inside") << QByteArray("a..b.mp3") << true;
    QTest::newRow("leading dot") << QByteArray(".mp3") << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("dot") << QByteArray(".") << false;
    QTest::newRow("dot dot") << QByteArray("..") << false;
    QTest::newRow("slash") << QByteArray("a/b.mp3") << false;
    QTest::newRow("absolute") << QByteArray("/b.mp3") << false;
    // The length 6 counts the "a", the NUL and the four characters of ".mp3". Without it the name
    // would shrink to a plain "a" and pass.
    QTest::newRow("NUL") << QByteArray("a\0.mp3", 6) << false;
}

void TestDeviceFormats::plainFileNames()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, plain);
    QCOMPARE(isPlainFileName(name), plain);
}

void TestDeviceFormats::listingFlaws_data()
{
    using Flaw = DeviceFaults::MalformedListing;
    QTest::addColumn<Flaw>("flaw");
    QTest::addColumn<ListingFormat>("format");
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray line = "3\n4\na.txt\n0\n0\\n1\n4\nb.txt\n0\n0\\n";
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<filelist>\n<folder id=\"4\" name=\"\">\n"
                           "<file size=\"3\" name=\"a.txt\"/>\n</folder>\n</filelist>\n";

    QTest::newRow("none") << Flaw::None << ListingFormat::Line << line << line;
    // The faulty record is added after the real ones, which stay intact. Its folder field is the
    // word "folder" with the id 4 behind it.
    QTest::newRow("folder field")
        << Flaw::NonNumericFolderField << ListingFormat::Line << line
        << line + "1\nfolder4\nfolder-field-is-not-a-number.txt\n0\n0\\n";
    // A flaw that belongs to one format leaves the other as it is, so it does no harm to set it
    // for a device that is asked for both kinds.
    QTest::newRow("folder field, XML untouched") << Flaw::NonNumericFolderField << ListingFormat::Xml << xml << xml;
    // The faulty file goes in before the closing tag of the folder, so the document stays
    // well-formed and only the value "many" is wrong.
    QTest::newRow("XML size") << Flaw::NonNumericXmlSize << ListingFormat::Xml << xml
                              << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<filelist>\n"
                                            "<folder id=\"4\" name=\"\">\n<file size=\"3\" name=\"a.txt\"/>\n"
                                            "<file size=\"many\" name=\"size-is-not-a-number.txt\"/>\n"
                                            "</folder>\n</filelist>\n");
    QTest::newRow("XML size, line listing untouched") << Flaw::NonNumericXmlSize << ListingFormat::Line << line
                                                      << line;
    QTest::newRow("trailing bytes, line") << Flaw::TrailingBytes << ListingFormat::Line << line << line + "\n";
    QTest::newRow("trailing bytes, XML") << Flaw::TrailingBytes << ListingFormat::Xml << xml << xml + "\n";
    // The text stops inside the name attribute, and the closing tags are gone with it. No parser
    // can finish this document.
    QTest::newRow("broken XML") << Flaw::BrokenXml << ListingFormat::Xml << xml
                                << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<filelist>\n"
                                              "<folder id=\"4\" name=\"\">\n<file size=\"3\" name=\"a.txt\"/>\n"
                                              "<file size=\"1\" name=\"cut-off");
    // The NUL goes into the middle: of 4 bytes, 2 stand before it and 2 behind. The result has 5
    // bytes, and that length has to be given because of the NUL.
    QTest::newRow("NUL, line") << Flaw::EmbeddedNul << ListingFormat::Line << QByteArray("abcd")
                               << QByteArray("ab\0cd", 5);
}

void TestDeviceFormats::listingFlaws()
{
    QFETCH(DeviceFaults::MalformedListing, flaw);
    QFETCH(ListingFormat, format);
    QFETCH(QByteArray, listing);
    QFETCH(QByteArray, expected);
    // The 4 is the folder id, the same one that the rows have in their listings and in the added
    // record.
    QCOMPARE(withListingFlaw(listing, format, 4, flaw), expected);
}

void TestDeviceFormats::hugeListing_data()
{
    QTest::addColumn<ListingFormat>("format");
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray line = "3\n4\na.txt\n0\n0\\n";
    // The names carry a number of ten digits. The nine zeros are fixed, so this helper is right
    // only for i from 0 to 9. A record is 4 bytes for size and folder, 19 for the name and 6 for
    // the rest, 29 together.
    auto lineRecord = [](int i) { return "1\n4\nhuge-000000000" + QByteArray::number(i) + ".txt\n0\n0\\n"; };
    const QByteArray xmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<filelist>\n";
    const QByteArray xml = xmlHead + "<folder id=\"4\" name=\"\">\n<file size=\"3\" name=\"a.txt\"/>\n</folder>\n";
    const QByteArray hugeFolder = "<folder id=\"4\" name=\"huge-listing\">\n";
    auto xmlRecord = [](int i) {
        return "<file size=\"1\" name=\"huge-000000000" + QByteArray::number(i) + ".txt\"/>\n";
    };
    const QByteArray xmlEnd = "</folder>\n</filelist>\n";

    // Records of 29 bytes (line) and 44 bytes (XML): as many as fit.
    QTest::newRow("line, nothing real") << ListingFormat::Line << QByteArray() << qint64(3 * 29 + 28)
                                        << lineRecord(0) + lineRecord(1) + lineRecord(2);
    QTest::newRow("line, after a real record") << ListingFormat::Line << line << qint64(line.size() + 29)
                                               << line + lineRecord(0);
    // The real listing of 15 bytes is already beyond the limit of 5. It is kept whole and nothing
    // is added.
    QTest::newRow("line, real listing larger already") << ListingFormat::Line << line << qint64(5) << line;
    // The closing tag of the real listing has to move behind the added folder. The wanted size
    // counts the new folder and the end tags, then two records of 44 bytes and 43 spare bytes,
    // which are one too few for a third.
    QTest::newRow("XML, in a folder of their own")
        << ListingFormat::Xml << xml + "</filelist>\n"
        << qint64(xml.size() + hugeFolder.size() + 2 * 44 + xmlEnd.size() + 43)
        << xml + hugeFolder + xmlRecord(0) + xmlRecord(1) + xmlEnd;
    // An empty listing has no XML head to build on, so the head is made too. The size fits one
    // record exactly, which shows that the limit itself may be reached.
    QTest::newRow("XML, no folder listed") << ListingFormat::Xml << QByteArray()
                                           << qint64(xmlHead.size() + hugeFolder.size() + 44 + xmlEnd.size())
                                           << xmlHead + hugeFolder + xmlRecord(0) + xmlEnd;
}

void TestDeviceFormats::hugeListing()
{
    QFETCH(ListingFormat, format);
    QFETCH(QByteArray, listing);
    QFETCH(qint64, size);
    QFETCH(QByteArray, expected);
    // The leading :: picks the library's function, since inside this class the plain name means
    // the test slot. The 4 is the folder id.
    const std::unique_ptr<QIODevice> device = ::hugeListing(listing, format, 4, size);
    // The device reports the size of what it will deliver, not the limit it was given: 87 and not
    // 115 in the first row.
    QCOMPARE(device->size(), expected.size());
    // Read in pieces that cut across every boundary.
    QByteArray all;
    // 7 divides neither 29 nor 44, so reads begin and end inside records and run across from one
    // to the next. The loop stops at the first empty read.
    for (QByteArray piece = device->read(7); !piece.isEmpty(); piece = device->read(7))
        all += piece;
    QCOMPARE(all, expected);
}

void TestDeviceFormats::hugeListingWithSizeText()
{
    const QByteArray text = "a&b";
    const std::unique_ptr<QIODevice> line = ::hugeListing(QByteArray(), ListingFormat::Line, 4, 1000, text);
    // The given text takes the place of the size field "1". The line listing has it raw, while the
    // XML below has its ampersand escaped, as any attribute value needs.
    const QByteArray lineRecord = "a&b\n4\nhuge-0000000000.txt\n0\n0\\n";
    QCOMPARE(line->read(lineRecord.size()), lineRecord);
    const std::unique_ptr<QIODevice> xml = ::hugeListing(QByteArray(), ListingFormat::Xml, 4, 1000, text);
    QVERIFY(xml->readAll().contains("<file size=\"a&amp;b\" name=\"huge-0000000000.txt\"/>\n"));
}

void TestDeviceFormats::generatedFilesInListings_data()
{
    QTest::addColumn<QList<ListedFolder>>("disk"); // the folder's tree as the disk has it
    QTest::addColumn<QByteArray>("folderPath");
    QTest::addColumn<ListingFormat>("format");
    QTest::addColumn<QByteArray>("expected");

    // The tree has one folder with an empty name, the asked folder itself. Each file is given as
    // size, name and modification time.
    const QList<ListedFolder> ebook{{"", {{3, "b.txt", 5}, {4, "d.txt", 6}}}};
    const QByteArray xmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<filelist>\n";
    // The generated big.bin goes between b.txt and d.txt, so the byte order of names holds for the
    // mixed listing as well. Its time is the fixed 1700000000, and its size 5368709120 is 5 GiB.
    QTest::newRow("line: in name order among the disk's files")
        << ebook << QByteArray("/eTablet/var/ebook/") << ListingFormat::Line
        << QByteArray("3\n0\nb.txt\n5\n0\\n" "5368709120\n0\nbig.bin\n1700000000\n0\\n" "4\n0\nd.txt\n6\n0\\n");
    QTest::newRow("line: a folder missing on disk") << QList<ListedFolder>{{"", {}}}
                                                    << QByteArray("/eTablet/var/voicememo/") << ListingFormat::Line
                                                    << QByteArray("9\n0\nmemo.bin\n1700000000\n0\\n");
    // A line listing covers one directory. The generated files lie in subfolders of /eTablet/var/,
    // so only the two files from the disk remain.
    QTest::newRow("line: files of subfolders and other folders left out")
        << ebook << QByteArray("/eTablet/var/") << ListingFormat::Line
        << QByteArray("3\n0\nb.txt\n5\n0\\n4\n0\nd.txt\n6\n0\\n");
    // The disk's c.bin has 1 byte, the generated one 7. One record with 7 comes out, so a name is
    // never listed twice here. k.bin lies a level deeper and is left out.
    QTest::newRow("line: a disk file under the same name gives way")
        << QList<ListedFolder>{{"", {{3, "b.txt", 5}, {1, "c.bin", 6}}}} << QByteArray("/eTablet/var/photos/")
        << ListingFormat::Line << QByteArray("3\n0\nb.txt\n5\n0\\n" "7\n0\nc.bin\n1700000000\n0\\n");
    // The names are relative to the asked folder: /eTablet/var/ebook/big.bin below /eTablet/ gives
    // the folder "var/ebook". The missing folders are added with no copy of "var", which the disk
    // already has, and they sort in before "var/z".
    QTest::newRow("XML: folders made down to the file's own, in order")
        << QList<ListedFolder>{{"", {}}, {"var", {}}, {"var/z", {}}} << QByteArray("/eTablet/") << ListingFormat::Xml
        << xmlHead + "<folder id=\"0\" name=\"\">\n</folder>\n<folder id=\"0\" name=\"var\">\n</folder>\n"
                     "<folder id=\"0\" name=\"var/ebook\">\n<file size=\"5368709120\" name=\"big.bin\"/>\n</folder>\n"
                     "<folder id=\"0\" name=\"var/photos\">\n<file size=\"7\" name=\"c.bin\"/>\n</folder>\n"
                     "<folder id=\"0\" name=\"var/photos/a:b\">\n<file size=\"0\" name=\"k.bin\"/>\n</folder>\n"
                     "<folder id=\"0\" name=\"var/voicememo\">\n<file size=\"9\" name=\"memo.bin\"/>\n</folder>\n"
                     "<folder id=\"0\" name=\"var/z\">\n</folder>\n</filelist>\n";
    // The tree starts out empty, so the folder with the empty name has to be made as well, before
    // c.bin can be put into it.
    QTest::newRow("XML: a folder missing on disk")
        << QList<ListedFolder>{} << QByteArray("/eTablet/var/photos/") << ListingFormat::Xml
        << xmlHead + "<folder id=\"0\" name=\"\">\n<file size=\"7\" name=\"c.bin\"/>\n</folder>\n"
                     "<folder id=\"0\" name=\"a:b\">\n<file size=\"0\" name=\"k.bin\"/>\n</folder>\n</filelist>\n";
    // No generated file lies below this folder, so the empty tree stays empty and the listing has
    // no bytes, not even an XML head.
    QTest::newRow("XML: none below the folder") << QList<ListedFolder>{} << QByteArray("/mnt/extsdcard/")
                                                << ListingFormat::Xml << QByteArray();
}

void TestDeviceFormats::generatedFilesInListings()
{
    QFETCH(QList<ListedFolder>, disk);
    QFETCH(QByteArray, folderPath);
    QFETCH(ListingFormat, format);
    QFETCH(QByteArray, expected);
    // The 5 is widened before the shift, because 5 << 30 does not fit into a 32-bit int.
    const QList<DeviceFaults::GeneratedFile> files{{"/eTablet/var/ebook/big.bin", qint64(5) << 30},
                                                   {"/eTablet/var/photos/c.bin", 7},
                                                   {"/eTablet/var/photos/a:b/k.bin", 0},
                                                   {"/eTablet/var/voicememo/memo.bin", 9}};
    QList<ListedFolder> tree = disk;
    // The work is done on a copy, as the tree is changed in place. The last argument is true for
    // line listings and keeps out the files that lie in subfolders.
    addGeneratedFiles(tree, folderPath, files, format == ListingFormat::Line);
    QCOMPARE(listingOf(tree, format, 0), expected);
}

void TestDeviceFormats::generatedFileContent_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<int>("count");
    // The rows are laid out around words of 8 bytes: this one is a whole word, from offset 0 to 8.
    QTest::newRow("start, one word") << qint64(0) << 8;
    QTest::newRow("inside a word, to its end") << qint64(3) << 5;
    // From 5 to 34: it begins inside the first word, runs over three whole ones and ends 2 bytes
    // into the fifth.
    QTest::newRow("across words, neither end on a boundary") << qint64(5) << 29;
    QTest::newRow("one byte") << qint64(13) << 1;
    QTest::newRow("nothing") << qint64(13) << 0;
    // The range begins 11 bytes before 4 GiB and ends 29 bytes after it, so an offset cut to 32
    // bits would show up in the middle.
    QTest::newRow("around 4 GiB") << (qint64(4) << 30) - 11 << 40;
    QTest::newRow("near the end of 5 GiB") << (qint64(5) << 30) - 21 << 21;
    QTest::newRow("far beyond") << (qint64(1) << 50) + 3 << 17;
}

// fill() agrees with byteAt() wherever it starts and ends.
void TestDeviceFormats::generatedFileContent()
{
    QFETCH(qint64, offset);
    QFETCH(int, count);
    const GeneratedFileContent content("/eTablet/var/ebook/big.bin");
    // One '?' is kept on either side of the target. fill() gets the address behind the first, so a
    // write before or after its range changes a guard byte.
    QByteArray bytes(count + 2, '?');
    content.fill(offset, bytes.data() + 1, count);
    QCOMPARE(bytes.front(), '?');
    QCOMPARE(bytes.back(), '?');
    for (int i = 0; i < count; ++i)
        QCOMPARE(bytes[1 + i], content.byteAt(offset + i));
    // The content is shifted by one, so its last byte is at index count. With a count of 0 there
    // is no last byte, and the index would point at the front guard.
    if (count > 0)
        QCOMPARE(generatedFileByte("/eTablet/var/ebook/big.bin", offset + count - 1), bytes[count]);
}

void TestDeviceFormats::generatedFileContentIsItsPathsOwn()
{
    QByteArray first(4096, Qt::Uninitialized);
    QByteArray again(4096, Qt::Uninitialized);
    QByteArray other(4096, Qt::Uninitialized);
    GeneratedFileContent("/eTablet/var/ebook/a.bin").fill(0, first.data(), first.size());
    GeneratedFileContent("/eTablet/var/ebook/a.bin").fill(0, again.data(), again.size());
    GeneratedFileContent("/eTablet/var/ebook/b.bin").fill(0, other.data(), other.size());
    // Two objects made separately for the same path agree over 4096 bytes, so the content depends
    // on the path and the offset and can be made again at any time.
    QCOMPARE(again, first);
    QVERIFY(other != first);
    // Bytes of every value, not a short pattern.
    const QSet<char> values(first.cbegin(), first.cend());
    // With 4096 bytes each of the 256 values turns up about 16 times on average, so a good mix
    // should miss hardly any. The limit of 240 leaves room for a few.
    QVERIFY2(values.size() > 240, qPrintable(QString::number(values.size())));
    // Equal halves would mean that the content repeats after 2048 bytes, or after a length that
    // divides 2048.
    QVERIFY(first.left(2048) != first.mid(2048));
}

void TestDeviceFormats::generatedFileDevice()
{
    const qint64 size = qint64(5) << 30;
    const std::unique_ptr<QIODevice> device = ::generatedFileDevice("/eTablet/var/ebook/big.bin", size);
    QCOMPARE(device->size(), size);
    QByteArray expected(64, Qt::Uninitialized);
    GeneratedFileContent("/eTablet/var/ebook/big.bin").fill(0, expected.data(), expected.size());
    QCOMPARE(device->read(64), expected);
    // The end of a file beyond 4 GiB, and nothing after it.
    QVERIFY(device->seek(size - 100));
    expected.resize(100);
    GeneratedFileContent("/eTablet/var/ebook/big.bin").fill(size - 100, expected.data(), expected.size());
    // 1000 bytes are asked for and 100 are left, so the read is short rather than padded. After
    // that the device is at its end and gives nothing more.
    QCOMPARE(device->read(1000), expected);
    QVERIFY(device->atEnd());
    QCOMPARE(device->read(10), QByteArray());
}

void TestDeviceFormats::servedDigest_data()
{
    using Servings = DeviceFaults::Servings;
    using Field = DeviceFaults::DigestField;
    QTest::addColumn<Field>("field");
    QTest::addColumn<Servings>("servings");
    QTest::addColumn<bool>("firstServing");
    QTest::addColumn<qint64>("serving");
    QTest::addColumn<QByteArray>("md5");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray md5 = "900150983CD24FB0D6963F7D28E17F72";
    // The wrong digest differs in the first hex digit alone, raised by one from 9 to A. It still
    // looks like a digest of 32 digits, so only a comparison reveals it.
    const QByteArray wrong = "A00150983CD24FB0D6963F7D28E17F72";
    QTest::newRow("no fault") << Field::Md5 << Servings::None << true << qint64(1) << md5 << md5;
    QTest::newRow("once, first serving") << Field::Md5 << Servings::FirstOnly << true << qint64(1) << md5 << wrong;
    QTest::newRow("once, a later serving") << Field::Md5 << Servings::FirstOnly << false << qint64(2) << md5 << md5;
    QTest::newRow("always, a later serving") << Field::Md5 << Servings::Every << false << qint64(2) << md5 << wrong;
    // Raising F by one would leave the range of a hex digit, so it goes round to 0.
    QTest::newRow("F becomes 0") << Field::Md5 << Servings::Every << true << qint64(1) << QByteArray("F" + md5.mid(1))
                                 << QByteArray("0" + md5.mid(1));
    // A file announced without a digest keeps the empty field, as there is no first digit to
    // change.
    QTest::newRow("no digest stays none") << Field::Md5 << Servings::Every << true << qint64(1) << QByteArray()
                                          << QByteArray();

    QTest::newRow("counter, first serving") << Field::Counter << Servings::None << true << qint64(1) << md5
                                            << QByteArray("00000000000000000000000000000001");
    // The number is filled up with zeros to the 32 digits of an MD5. 0xABCDEF takes six of them,
    // so 26 zeros stand before it.
    QTest::newRow("counter in upper-case hex") << Field::Counter << Servings::None << false << qint64(0xabcdef) << md5
                                               << QByteArray("00000000000000000000000000ABCDEF");
    QTest::newRow("counter beyond 32 bits") << Field::Counter << Servings::None << false << qint64(0x123456789a)
                                            << md5 << QByteArray("0000000000000000000000123456789A");
    QTest::newRow("counter for a file without a digest") << Field::Counter << Servings::None << true << qint64(7)
                                                         << QByteArray() << QByteArray("00000000000000000000000000000007");
    // The counter replaces the digest altogether, so the setting for bad digests does not reach
    // it: serving 2 stays a plain 2.
    QTest::newRow("counter, not spoiled by a bad digest") << Field::Counter << Servings::Every << true << qint64(2)
                                                          << md5 << QByteArray("00000000000000000000000000000002");
    QTest::newRow("none") << Field::None << Servings::None << true << qint64(1) << md5 << QByteArray();
    QTest::newRow("none, not spoiled by a bad digest") << Field::None << Servings::Every << true << qint64(1) << md5
                                                       << QByteArray();
}

void TestDeviceFormats::servedDigest()
{
    QFETCH(DeviceFaults::DigestField, field);
    QFETCH(DeviceFaults::Servings, servings);
    QFETCH(bool, firstServing);
    QFETCH(qint64, serving);
    QFETCH(QByteArray, md5);
    QFETCH(QByteArray, expected);
    DeviceFaults faults;
    faults.digestField = field;
    faults.badDigest = servings;
    QCOMPARE(faults.servedDigest(md5, firstServing, serving), expected);
    // A wrong digest and changed content are separate faults. Setting the one must not change the
    // bytes that are sent.
    QCOMPARE(faults.corruptsServing("/eTablet/var/ebook/", "b.txt", firstServing), false);
}

void TestDeviceFormats::corruptedServings_data()
{
    using Servings = DeviceFaults::Servings;
    QTest::addColumn<Servings>("corruptFile");
    QTest::addColumn<QList<QByteArray>>("corruptPaths");
    QTest::addColumn<QByteArray>("folderPath");
    QTest::addColumn<QByteArray>("relativePath");
    QTest::addColumn<bool>("firstServing");
    QTest::addColumn<bool>("corrupted");
    // These are full device paths. A serving is known by its folder and a path relative to it, and
    // the two put together have to equal one of them.
    const QList<QByteArray> paths{"/eTablet/var/ebook/a.txt", "/eTablet/var/photos/Camera/b.jpg"};
    QTest::newRow("a path, first serving") << Servings::None << paths << QByteArray("/eTablet/var/ebook/")
                                           << QByteArray("a.txt") << true << true;
    QTest::newRow("a path, later serving") << Servings::None << paths << QByteArray("/eTablet/var/ebook/")
                                           << QByteArray("a.txt") << false << true;
    QTest::newRow("a path in a subfolder") << Servings::None << paths << QByteArray("/eTablet/var/photos/")
                                           << QByteArray("Camera/b.jpg") << false << true;
    // The folder /eTablet/ with var/ebook/a.txt names the same file as /eTablet/var/ebook/ with
    // a.txt. The file is hit whichever folder it is asked through.
    QTest::newRow("a path through an enclosing folder") << Servings::None << paths << QByteArray("/eTablet/")
                                                        << QByteArray("var/ebook/a.txt") << false << true;
    QTest::newRow("another file") << Servings::None << paths << QByteArray("/eTablet/var/ebook/")
                                  << QByteArray("b.txt") << true << false;
    // The joined path ends in "xa.txt", so a comparison of the ending alone would be wrong.
    QTest::newRow("a name that only ends like it") << Servings::None << paths << QByteArray("/eTablet/var/ebook/")
                                                   << QByteArray("xa.txt") << false << false;
    QTest::newRow("the same name in another folder") << Servings::None << paths << QByteArray("/eTablet/var/photos/")
                                                     << QByteArray("a.txt") << false << false;
    // The setting for first servings hits any file the first time, named or not. The two settings
    // add up: either one is enough to corrupt a serving.
    QTest::newRow("once: another file, first serving") << Servings::FirstOnly << paths
                                                       << QByteArray("/eTablet/var/ebook/") << QByteArray("b.txt")
                                                       << true << true;
    QTest::newRow("once: another file, later serving") << Servings::FirstOnly << paths
                                                       << QByteArray("/eTablet/var/ebook/") << QByteArray("b.txt")
                                                       << false << false;
    // A named path is corrupted at each serving, so it does not profit from the other setting
    // being over after the first.
    QTest::newRow("once: the path, later serving") << Servings::FirstOnly << paths << QByteArray("/eTablet/var/ebook/")
                                                   << QByteArray("a.txt") << false << true;
    QTest::newRow("no path given") << Servings::None << QList<QByteArray>{} << QByteArray("/eTablet/var/ebook/")
                                   << QByteArray("a.txt") << true << false;
}

void TestDeviceFormats::corruptedServings()
{
    QFETCH(DeviceFaults::Servings, corruptFile);
    QFETCH(QList<QByteArray>, corruptPaths);
    QFETCH(QByteArray, folderPath);
    QFETCH(QByteArray, relativePath);
    QFETCH(bool, firstServing);
    QFETCH(bool, corrupted);
    DeviceFaults faults;
    faults.corruptFile = corruptFile;
    faults.corruptPaths = corruptPaths;
    QCOMPARE(faults.corruptsServing(folderPath, relativePath, firstServing), corrupted);
}

void TestDeviceFormats::invertedMiddleByte_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("streamed");
    QTest::addColumn<QByteArray>("expected");
    // Five bytes have their middle at index 5 / 2 = 2, the "c". All its bits are turned: 0x63
    // becomes 0x9C. The literal is split because "d" and "e" would count as hex digits.
    QTest::newRow("held") << QByteArray("abcde") << false << QByteArray("ab\x9c" "de");
    QTest::newRow("held, one byte") << QByteArray("a") << false << QByteArray("\x9e");
    QTest::newRow("held, empty") << QByteArray() << false << QByteArray();
    // With an even number the later of the two middle bytes is taken: 6 / 2 = 3 is the "d", and
    // 0x64 becomes 0x9B.
    QTest::newRow("streamed") << QByteArray("abcdef") << true << QByteArray("abc\x9b" "ef");
}

void TestDeviceFormats::invertedMiddleByte()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, streamed);
    QFETCH(QByteArray, expected);
    ServedFile file{content.size(), "MD5", content, nullptr, nullptr};
    if (streamed) {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(content);
        QVERIFY(buffer->open(QIODevice::ReadOnly));
        // A streamed file keeps its bytes field empty and has a source to read from, with a
        // function that opens a fresh one. The lambda holds its own copy of the content, so a
        // reopened source does not depend on the first.
        file = ServedFile{content.size(), "MD5", QByteArray(), std::move(buffer), [content] {
                              auto again = std::make_unique<QBuffer>();
                              again->setData(content);
                              again->open(QIODevice::ReadOnly);
                              return again;
                          }};
    }
    invertMiddleByte(file);
    QCOMPARE(file.length, content.size());
    // Length and digest stay as they were. That is the point of the fault: the announced digest no
    // longer fits the content, while the number of bytes does.
    QCOMPARE(file.md5, QByteArray("MD5"));
    if (!streamed) {
        QCOMPARE(file.bytes, expected);
        return;
    }
    // Read in pieces of 2, so that the byte lies inside a later read; a reopened source has it changed too.
    for (const std::unique_ptr<QIODevice> &source : {std::move(file.source), file.reopen(), file.reopen()}) {
        QByteArray all;
        // The reads give "ab", "c" with the changed byte, and "ef". The change must therefore be
        // placed by its position in the file and not by its position in one read.
        for (QByteArray piece = source->read(2); !piece.isEmpty(); piece = source->read(2))
            all += piece;
        QCOMPARE(all, expected);
    }
}

void TestDeviceFormats::history()
{
    DeviceHistory history;
    // Asking is also recording: the first question about a path answers true and each later one
    // false. Calling it twice for one serving would lose the first serving.
    QVERIFY(history.isFirstServing("/eTablet/var/ebook/b.txt"));
    QVERIFY(!history.isFirstServing("/eTablet/var/ebook/b.txt"));
    QVERIFY(history.isFirstServing("/eTablet/var/ebook/c.txt"));
    // The other path asked about in between does not make the history forget this one.
    QVERIFY(!history.isFirstServing("/eTablet/var/ebook/b.txt"));
    // Servings and uploads are counted apart, each from 1.
    QCOMPARE(history.countServing(), 1);
    QCOMPARE(history.countServing(), 2);
    QCOMPARE(history.countUpload(), 1);
    QCOMPARE(history.countServing(), 3);
    QCOMPARE(history.countUpload(), 2);
}

void TestDeviceFormats::uploadReceiptBody_data()
{
    using Receipt = DeviceFaults::UploadReceipt;
    QTest::addColumn<Receipt>("mode");
    QTest::addColumn<bool>("wrongDigest");
    QTest::addColumn<std::optional<QByteArray>>("failureWords");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<std::optional<QByteArray>>("expected");
    using Body = std::optional<QByteArray>;
    const QByteArray md5 = "900150983CD24FB0D6963F7D28E17F72";
    // The wrong digest is a real MD5 of other bytes, so it has the right form and length and fails
    // only when compared.
    const QByteArray neverSent = QCryptographicHash::hash("never sent", QCryptographicHash::Md5).toHex().toUpper();
    const Body words = QByteArray("uploadfile\nrejected");

    QTest::newRow("stored") << Receipt::Stored << false << Body() << true << Body("uploadfile\nstored\n" + md5);
    // A failed upload is a body like any other, with the reason in the place of the digest. The
    // reason is the first of the two texts that the test passes in.
    QTest::newRow("stored: failed") << Receipt::Stored << false << Body() << false
                                    << Body("uploadfile\nfailed\nmd5 mismatch");
    QTest::newRow("stored: wrong digest") << Receipt::Stored << true << Body() << true
                                          << Body("uploadfile\nstored\n" + neverSent);
    QTest::newRow("stored: failure in other words") << Receipt::Stored << false << words << false << words;
    // The words apply to failures alone, so a stored upload keeps its normal receipt even when
    // they are set.
    QTest::newRow("stored: failure words leave success alone") << Receipt::Stored << false << words << true
                                                               << Body("uploadfile\nstored\n" + md5);
    QTest::newRow("no digest") << Receipt::NoDigest << false << Body() << true << Body("uploadfile\nstored");
    QTest::newRow("no digest: failed") << Receipt::NoDigest << false << Body() << false
                                       << Body("uploadfile\nfailed\nmd5 mismatch");
    // The receipt has no digest line, so the setting for a wrong digest has nothing to work on.
    QTest::newRow("no digest: no digest to spoil") << Receipt::NoDigest << true << Body() << true
                                                   << Body("uploadfile\nstored");
    QTest::newRow("no digest: failure words") << Receipt::NoDigest << false << Body("uploadfile\nnot stored") << false
                                              << Body("uploadfile\nnot stored");
    QTest::newRow("other words") << Receipt::OtherWords << false << Body() << true << Body("UPLOAD\nsaved\n" + md5);
    // This mode changes the words of both outcomes and takes the second reason the test passes in,
    // "checksum differs".
    QTest::newRow("other words: failed") << Receipt::OtherWords << false << Body() << false
                                         << Body("UPLOAD\ndiscarded\nchecksum differs");
    QTest::newRow("other words: wrong digest") << Receipt::OtherWords << true << Body() << true
                                               << Body("UPLOAD\nsaved\n" + neverSent);
    QTest::newRow("other words: failure words") << Receipt::OtherWords << false << words << false << words;
    // Empty words are not the same as no words. They give a receipt with an empty body, and that
    // is why the column is an optional.
    QTest::newRow("other words: empty failure words") << Receipt::OtherWords << false << Body(QByteArray()) << false
                                                      << Body(QByteArray());
    // No receipt at all wins over the other settings. The result has no value, which differs from
    // the empty body above.
    QTest::newRow("none") << Receipt::None << true << words << true << Body();
    QTest::newRow("none: failed") << Receipt::None << true << words << false << Body();
}

void TestDeviceFormats::uploadReceiptBody()
{
    QFETCH(DeviceFaults::UploadReceipt, mode);
    QFETCH(bool, wrongDigest);
    QFETCH(std::optional<QByteArray>, failureWords);
    QFETCH(bool, stored);
    QFETCH(std::optional<QByteArray>, expected);
    DeviceFaults faults;
    faults.uploadReceipt = mode;
    faults.wrongReceiptDigest = wrongDigest;
    faults.uploadFailureWords = failureWords;
    const std::optional<QByteArray> body = faults.uploadReceiptBody(stored, "900150983CD24FB0D6963F7D28E17F72",
                                                                    "md5 mismatch", "checksum differs");
    QCOMPARE(body.has_value(), expected.has_value());
    QCOMPARE(body.value_or("none"), expected.value_or("none"));
}

void TestDeviceFormats::announcedLength_data()
{
    using Transfer = DeviceFaults::Transfer;
    QTest::addColumn<DeviceFaults>("faults");
    QTest::addColumn<Transfer>("transfer");
    QTest::addColumn<qint64>("real");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("no fault") << DeviceFaults{} << Transfer::File << qint64(1234) << QByteArray("1234");
    DeviceFaults delta;
    delta.lengthDeltaOn = Transfer::File;
    // 1234 - 1235 is -1. The sum is announced as it is and not held at zero.
    delta.lengthDelta = -1235;
    QTest::newRow("delta below zero") << delta << Transfer::File << qint64(1234) << QByteArray("-1");
    // A fault is tied to one kind of transfer. Set for files, it leaves the length of a listing
    // alone.
    QTest::newRow("delta elsewhere") << delta << Transfer::Listing << qint64(1234) << QByteArray("1234");
    DeviceFaults negative;
    negative.badLengthOn = Transfer::Listing;
    negative.badLength = DeviceFaults::BadLength::Negative;
    QTest::newRow("negative") << negative << Transfer::Listing << qint64(40) << QByteArray("-40");
    // Turning the sign of 0 would give 0 and no fault, so -1 is announced instead.
    QTest::newRow("negative of nothing") << negative << Transfer::Listing << qint64(0) << QByteArray("-1");
    DeviceFaults text;
    text.badLengthOn = Transfer::File;
    text.badLength = DeviceFaults::BadLength::NonNumeric;
    text.lengthDeltaOn = Transfer::File;
    text.lengthDelta = 3;
    // Both faults are set for the same transfer. The delta alone would give 43, but the text
    // replaces the number completely.
    QTest::newRow("text wins over delta") << text << Transfer::File << qint64(40) << QByteArray("NaN");
}

void TestDeviceFormats::announcedLength()
{
    QFETCH(DeviceFaults, faults);
    QFETCH(DeviceFaults::Transfer, transfer);
    QFETCH(qint64, real);
    QFETCH(QByteArray, expected);
    QCOMPARE(faults.announcedLength(transfer, real), expected);
}

void TestDeviceFormats::stallChoice_data()
{
    QTest::addColumn<bool>("stall");
    QTest::addColumn<int>("only");
    QTest::addColumn<QList<bool>>("stalled"); // requests 1 to 3

    QTest::newRow("off") << false << 0 << QList<bool>{false, false, false};
    QTest::newRow("every request") << true << 0 << QList<bool>{true, true, true};
    // The number picks one request out, and 0 stands for no choice, so that each request stalls.
    // It has no effect unless stalling is switched on, as the last row shows.
    QTest::newRow("second only") << true << 2 << QList<bool>{false, true, false};
    QTest::newRow("number without stall") << false << 2 << QList<bool>{false, false, false};
}

void TestDeviceFormats::stallChoice()
{
    QFETCH(bool, stall);
    QFETCH(int, only);
    QFETCH(QList<bool>, stalled);
    DeviceFaults faults;
    faults.stall = stall;
    faults.stallOnlyRequest = only;
    // Requests are counted from 1 and the list from 0, hence the -1.
    for (int request = 1; request <= 3; ++request)
        QCOMPARE(faults.stallsRequest(request), stalled[request - 1]);
}

void TestDeviceFormats::takeRequest()
{
    const QByteArray T = DeviceProtocol::terminator;
    // The buffer holds a whole request and the start of a second one whose terminator is cut off,
    // as happens when bytes arrive in pieces.
    QByteArray buffer = "listfile\n0\n" + T + "xmlfile\n2\n\\n::";
    QCOMPARE(DeviceProtocol::takeRequest(buffer).value_or(QByteArray()), "listfile\n0\n" + T);
    QCOMPARE(buffer, QByteArray("xmlfile\n2\n\\n::"));
    // Without a full terminator nothing is taken, and the buffer has to keep its bytes. The append
    // below completes the same request, which proves that none were lost.
    QVERIFY(!DeviceProtocol::takeRequest(buffer));
    buffer += "\\n";
    QCOMPARE(DeviceProtocol::takeRequest(buffer).value_or(QByteArray()), "xmlfile\n2\n" + T);
    QVERIFY(buffer.isEmpty());
    // A frame sent by the device has a line feed behind the terminator, which a request does not
    // need.
    QCOMPARE(DeviceProtocol::frame("EA800\nready"), "EA800\nready" + T + "\n");
}

void TestDeviceFormats::takeRequestFindsTheFirstTerminator_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<QByteArray>("request"); // empty: none complete

    const QByteArray T = DeviceProtocol::terminator;
    QTest::newRow("nothing") << QByteArray() << QByteArray();
    QTest::newRow("shorter than a terminator") << QByteArray("\\n::") << QByteArray();
    QTest::newRow("only a terminator") << T << T;
    // The text before the terminator holds beginnings of it, "\\n:" twice, and a backslash
    // directly in front. A search that skips too far after such a near miss would run past the
    // real one.
    QTest::newRow("backslashes before it") << "Path=a\\b\\n:\\n:x\\" + T << "Path=a\\b\\n:\\n:x\\" + T;
    QTest::newRow("one byte short") << T.chopped(1) << QByteArray();
    // This begins like a terminator, goes wrong at its last byte and then starts anew, but the
    // buffer ends first. The search must not read beyond that end.
    QTest::newRow("terminator cut off by the buffer's end") << "a\\n::\\" + T.left(3) << QByteArray();
    // The rest, "b" with its terminator, stays in the buffer for the next call.
    QTest::newRow("two, the first taken") << "a" + T + "b" + T << "a" + T;
}

void TestDeviceFormats::takeRequestFindsTheFirstTerminator()
{
    QFETCH(QByteArray, buffer);
    QFETCH(QByteArray, request);
    const QByteArray before = buffer;
    const std::optional<QByteArray> taken = DeviceProtocol::takeRequest(buffer);
    QCOMPARE(taken.value_or(QByteArray()), request);
    // What is left must be the old buffer without the request. When nothing was taken the request
    // is empty, so this compares with the whole old buffer.
    QCOMPARE(buffer, before.mid(request.size()));
}

void TestDeviceFormats::requestFields()
{
    const QByteArray request = "uploadfile\n6\nSize=12\nPath=a=b.mp3\nName=a=b.mp3\nPathType=0\nmd5=\n"
                               + DeviceProtocol::terminator;
    const DeviceProtocol::RequestLines lines = DeviceProtocol::requestLines(request);
    // The lines are views into the request, so the request has to outlive them. They are copied
    // here to be compared with a list of byte arrays.
    QList<QByteArray> copies;
    for (const QByteArrayView line : lines)
        copies.append(line.toByteArray());
    // The line feed just before the terminator ends the last field and does not add an empty line.
    QCOMPARE(copies, (QList<QByteArray>{"uploadfile", "6", "Size=12", "Path=a=b.mp3", "Name=a=b.mp3", "PathType=0",
                                        "md5="}));
    // The value is what follows the key, so the second "=" belongs to it. The "?" stands for a
    // missing field and keeps it apart from one that is there but empty, like md5= below.
    QCOMPARE(DeviceProtocol::fieldValue(lines, "Name=").value_or("?").toByteArray(), QByteArray("a=b.mp3"));
    QCOMPARE(DeviceProtocol::fieldValue(lines, "md5=").value_or("?").toByteArray(), QByteArray(""));
    QVERIFY(!DeviceProtocol::fieldValue(lines, "Tags="));
    // The request name is not a field, even when it looks like one.
    QVERIFY(!DeviceProtocol::fieldValue({"Size=1", "6"}, "Size="));
    // A request of one line, and an empty one.
    QCOMPARE(DeviceProtocol::requestLines("format" + DeviceProtocol::terminator).size(), 1);
    // Even an empty request has one line, an empty one, so the request name can be read without a
    // check of the size.
    QCOMPARE(DeviceProtocol::requestLines(QByteArray()).size(), 1);
}

void TestDeviceFormats::decimal_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("value");
    QTest::newRow("zero") << QByteArray("0") << true << qint64(0);
    // This is 2 to the power of 32, the first number that 32 bits cannot hold. File sizes beyond 4
    // GiB depend on it.
    QTest::newRow("large") << QByteArray("4294967296") << true << qint64(4294967296);
    QTest::newRow("negative") << QByteArray("-12") << true << qint64(-12);
    QTest::newRow("empty") << QByteArray() << false << qint64(0);
    QTest::newRow("minus only") << QByteArray("-") << false << qint64(0);
    // A number is an optional minus and then digits, nothing else. The blank, the plus sign and
    // the carriage return are refused, though lenient number parsers let some of these pass.
    QTest::newRow("blank") << QByteArray(" 1") << false << qint64(0);
    QTest::newRow("plus") << QByteArray("+1") << false << qint64(0);
    QTest::newRow("carriage return") << QByteArray("1\r") << false << qint64(0);
    QTest::newRow("hex") << QByteArray("0x10") << false << qint64(0);
    // Twenty nines are more than a signed 64-bit number can hold, whose largest value has 19
    // digits. The text is refused and not cut down to the limit.
    QTest::newRow("too long") << QByteArray("99999999999999999999") << false << qint64(0);
}

void TestDeviceFormats::decimal()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(qint64, value);
    const std::optional<qint64> parsed = DeviceProtocol::decimal(text);
    QCOMPARE(parsed.has_value(), valid);
    // The value exists only for valid text. Reading an optional without a value would be undefined
    // behaviour.
    if (valid)
        QCOMPARE(*parsed, value);
}

// The main function made here sets up an application without a GUI, so the tests run without a
// display. The moc output is included below because the class is declared in a source file and not
// in a header.
QTEST_GUILESS_MAIN(TestDeviceFormats)
#include "tst_deviceformats.moc"
