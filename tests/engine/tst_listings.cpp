// SPDX-License-Identifier: GPL-3.0-or-later
#include "listingparser.h"
#include "localnames.h"
#include "printable.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs one parser over a listing against the normal folder list of target /m.
struct Parsed
{
    // Holds the error text, which is empty on success, and the counts of queued and refused files.
    ListingResult result;
    TFileList queue;
    // Takes the debug lines and the refusals together, in the order they arrive, so that a test
    // can compare the whole output at once.
    QStringList log;
};

// Text and XML listings both go through this one call, as parselisting tells them apart itself.
// The folder list is destroyed on return while the tests go on reading the queued items, so an
// item has to carry its own paths. Debug is off by default, which leaves only refusals in the log.
Parsed parse(const QByteArray &listing, bool debug = false, const QString &target = QStringLiteral("/m"))
{
    Parsed parsed;
    const TFolderList folders = buildfolderlist(false, 255, target);
    const auto record = [&parsed](const QString &line) { parsed.log << line; };
    // The name passes through quoted() so that control characters in it reach the log in visible
    // form. hostileNames checks this for each refusal.
    const auto refused = [&parsed](const TFileItem &item, const QString &shown, const QString &reason) {
        parsed.log << QStringLiteral("Refused: %1 in folder %2: %3").arg(quoted(shown), QString::number(item.folderid), reason);
    };
    const ListingContext context{folders, debug, record, refused};
    parsed.result = parselisting(listing, context, parsed.queue);
    return parsed;
}

// Builds one text record of five fields: size, folder number, name and two more. The first four
// end in a real line feed, the last in the two characters backslash and n. So record("1", "0",
// "a.txt") is 1, 0, a.txt and a on lines of their own, followed by b\n as plain characters.
QByteArray record(const QByteArray &size, const QByteArray &folder, const QByteArray &name,
                  const QByteArray &uk1 = "a", const QByteArray &uk2 = "b")
{
    return size + '\n' + folder + '\n' + name + '\n' + uk1 + '\n' + uk2 + "\\n";
}

} // namespace

// Covers both listing formats from the raw bytes to the queue. The table-driven slots come in
// pairs for each format: one for listings that must parse, comparing names, sizes and paths, and
// one for faults that stop the parser, comparing the message and what was queued before it. A
// refused name is a third outcome, tested in hostileNames: the file is left out and logged, but
// the listing goes on. The remaining slots test the cursor, the debug lines, long XML listings and
// the rule that parsing makes no folders.
class TestListings : public QObject
{
    Q_OBJECT

private slots:
    void cursorTakesLinesAndRecordEnds();
    void textListing_data();
    void textListing();
    void textListingDebugLines();
    void textListingFaults_data();
    void textListingFaults();
    void xmlListing_data();
    void xmlListing();
    void xmlListingFaults_data();
    void xmlListingFaults();
    void xmlFormsAcrossPieces();
    void xmlFolderDirectories();
    void hostileNames_data();
    void hostileNames();
};

void TestListings::cursorTakesLinesAndRecordEnds()
{
    // The input is 8 bytes. The first line takes 3 of them with its line feed, and cd with its
    // two-character mark takes 4 more, which gives offset 7 and leaves only the x.
    ListingCursor cursor("ab\ncd\\nx");
    QCOMPARE(cursor.takeline(), QByteArrayView("ab"));
    QCOMPARE(cursor.takerecordend(), QByteArrayView("cd"));
    QCOMPARE(cursor.takeline(), QByteArrayView()); // no LF left: nothing consumed
    QCOMPARE(cursor.offset(), qsizetype(7));
    // The two calls fail differently. A missing line feed leaves the cursor in place, but a
    // missing mark moves it on by one byte, here from 7 to 8. The text rows about a missing last
    // mark depend on this one-byte step.
    QCOMPARE(cursor.takerecordend(), QByteArrayView()); // no mark left: one byte consumed
    QVERIFY(cursor.atEnd());

    // A backslash that does not begin a mark belongs to the field, the last byte too.
    ListingCursor backslashes("a\\b\\\\n\\");
    QCOMPARE(backslashes.takerecordend(), QByteArrayView("a\\b\\"));
    QCOMPARE(backslashes.offset(), qsizetype(6));
    QCOMPARE(backslashes.takerecordend(), QByteArrayView());
    QVERIFY(backslashes.atEnd());
}

void TestListings::textListing_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<QStringList>("paths");

    QTest::newRow("one record")
        << record("1234", "0", "book.pdf") << QStringList{QStringLiteral("book.pdf")} << QList<qint64>{1234}
        << QStringList{QStringLiteral("/m/download/eTablet/var/ebook/book.pdf")};
    QTest::newRow("two records, two folders")
        << record("1", "0", "a.txt") + record("2", "2", "b.jpg")
        << QStringList{QStringLiteral("a.txt"), QStringLiteral("b.jpg")} << QList<qint64>{1, 2}
        << QStringList{QStringLiteral("/m/download/eTablet/var/ebook/a.txt"),
                       QStringLiteral("/m/download/eTablet/var/photos/b.jpg")};
    // Each record is placed by its own folder number, however they alternate.
    QTest::newRow("folders back and forth")
        << record("1", "0", "a.txt") + record("2", "2", "b.jpg") + record("3", "2", "c.jpg") + record("4", "0", "d.txt")
        << QStringList{QStringLiteral("a.txt"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg"), QStringLiteral("d.txt")}
        << QList<qint64>{1, 2, 3, 4}
        << QStringList{QStringLiteral("/m/download/eTablet/var/ebook/a.txt"),
                       QStringLiteral("/m/download/eTablet/var/photos/b.jpg"),
                       QStringLiteral("/m/download/eTablet/var/photos/c.jpg"),
                       QStringLiteral("/m/download/eTablet/var/ebook/d.txt")};
    // A size that cannot be read does not stop a text listing: the file is queued with -1. In an
    // XML listing the same fault is an error.
    QTest::newRow("size not a number")
        << record("big", "0", "x") << QStringList{QStringLiteral("x")} << QList<qint64>{-1}
        << QStringList{QStringLiteral("/m/download/eTablet/var/ebook/x")};
    // Lines end at the line feed alone, so the carriage return stays in the size field and makes
    // it unreadable.
    QTest::newRow("size with carriage return")
        << record("12\r", "0", "x") << QStringList{QStringLiteral("x")} << QList<qint64>{-1}
        << QStringList{QStringLiteral("/m/download/eTablet/var/ebook/x")};
    // The literal is split before "ber" because b and e are hex digits and would be taken into the
    // \xbc escape.
    QTest::newRow("UTF-8 name") << record("3", "0", "M\xc3\xa4rchen \xc3\xbc" "ber Schnee.txt")
                                << QStringList{QStringLiteral("Märchen über Schnee.txt")} << QList<qint64>{3}
                                << QStringList{QStringLiteral("/m/download/eTablet/var/ebook/Märchen über Schnee.txt")};
    // Local names are bytes: one that is not UTF-8 is kept as an escaped byte, not replaced.
    QTest::newRow("invalid UTF-8 keeps its byte") << record("3", "0", "a\xff.txt") << QStringList{decodename("a\xff.txt")}
                                                  << QList<qint64>{3}
                                                  << QStringList{decodename("/m/download/eTablet/var/ebook/a\xff.txt")};
    // The fifth field is the single byte y without a mark. The cursor steps over one byte when it
    // finds no mark, which lands exactly at the end, so the listing closes without an error.
    QTest::newRow("last mark missing, short fifth field")
        << QByteArray("5\n0\nlast.txt\nx\ny") << QStringList{QStringLiteral("last.txt")} << QList<qint64>{5}
        << QStringList{QStringLiteral("/m/download/eTablet/var/ebook/last.txt")};
    QTest::newRow("empty") << QByteArray() << QStringList{} << QList<qint64>{} << QStringList{};
    // The number conversion skips the leading blank, so the size reads as 7.
    QTest::newRow("blank before angle bracket is text")
        << QByteArray(" 7\n0\nz\na\nb\\n") << QStringList{QStringLiteral("z")} << QList<qint64>{7}
        << QStringList{QStringLiteral("/m/download/eTablet/var/ebook/z")};
}

void TestListings::textListing()
{
    QFETCH(QByteArray, listing);
    QFETCH(QStringList, names);
    QFETCH(QList<qint64>, sizes);
    QFETCH(QStringList, paths);

    const Parsed parsed = parse(listing);
    // The error is tested first so that a failure shows the parser's message and not just a wrong
    // count.
    QVERIFY2(parsed.result.error.isEmpty(), qPrintable(parsed.result.error));
    // This has to come before the loop. QCOMPARE leaves the slot on a mismatch, so the loop cannot
    // index past the end of a short queue.
    QCOMPARE(parsed.queue.size(), size_t(names.size()));
    QCOMPARE(parsed.result.queued, names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        const TFileItem &item = parsed.queue[i];
        QCOMPARE(item.filename, names[i]);
        QCOMPARE(item.filesize, sizes[i]);
        QCOMPARE(item.localdownloadfilename(), paths[i]);
        // A text record has no folder name, only a number, so there is no remote path. XML items
        // have at least a slash there.
        QVERIFY(item.remotepath.isEmpty());
    }
}

void TestListings::textListingDebugLines()
{
    const Parsed parsed = parse(record("1234", "0", "book.pdf", "uk-one", "uk-two"), true);
    // The whole log is compared, so an extra, missing or reordered line fails too. The fourth and
    // fifth record fields are checked here, by way of the UK1 and UK2 lines.
    QCOMPARE(parsed.log, (QStringList{QStringLiteral("File: book.pdf"), QStringLiteral("  Folder: 0"),
                                      QStringLiteral("  Foldername: /m/download/eTablet/var/ebook/"),
                                      QStringLiteral("  Size: 1234"), QStringLiteral("  UK1: uk-one"),
                                      QStringLiteral("  UK2: uk-two")}));
    QCOMPARE(parsed.queue.front().filename, QStringLiteral("book.pdf"));
}

void TestListings::textListingFaults_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<int>("queuedbefore");
    QTest::addColumn<QString>("errorpart");

    // Without a readable folder number the file cannot be placed, so the listing stops here. The
    // record before it stays queued.
    QTest::newRow("folder not a number") << record("1", "0", "a") + record("1", "photos", "b") << 1
                                         << QStringLiteral("folder number \"photos\"");
    // The extra line feed is read as the empty size line of a second record, which then has no
    // folder number.
    QTest::newRow("trailing LF after last mark") << record("1", "0", "a") + "\n" << 1
                                                 << QStringLiteral("record 2");
    // Compare the row with the one-byte fifth field. Stepping over the y leaves the z, which is
    // taken for the start of another record. It has no line feed, so its folder number comes out
    // empty and that is the error reported. The first record is queued by then.
    QTest::newRow("long fifth field without mark") << QByteArray("5\n0\nlast.txt\nx\nyz") << 1
                                                   << QStringLiteral("folder number \"\"");
}

void TestListings::textListingFaults()
{
    QFETCH(QByteArray, listing);
    QFETCH(int, queuedbefore);
    QFETCH(QString, errorpart);

    const Parsed parsed = parse(listing);
    QVERIFY(parsed.result.error.contains(errorpart));
    QCOMPARE(parsed.queue.size(), size_t(queuedbefore));
}

void TestListings::xmlListing_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<QStringList>("remotepaths");
    QTest::addColumn<QStringList>("localpaths");
    QTest::addColumn<QList<int>>("folderids");

    const QString ebook = QStringLiteral("/m/download/eTablet/var/ebook/");
    const QString photos = QStringLiteral("/m/download/eTablet/var/photos/");
    const QString music = QStringLiteral("/m/download/eTablet/var/music/");
    // The id picks the local folder and the name becomes a directory below it. The remote path is
    // that name with a slash added, Camera/ here.
    QTest::newRow("folder with file")
        << QByteArray("<?xml version=\"1.0\"?><list><folder id=\"2\" name=\"Camera\">"
                      "<file size=\"10\" name=\"a.jpg\"/></folder></list>")
        << QStringList{QStringLiteral("a.jpg")} << QList<qint64>{10} << QStringList{QStringLiteral("Camera/")}
        << QStringList{photos + QStringLiteral("Camera/a.jpg")} << QList<int>{2};
    // Until a folder tag counts, files belong to folder 0 with a bare slash as remote path.
    QTest::newRow("file before any folder")
        << QByteArray("<list><file size=\"1\" name=\"x\"/></list>") << QStringList{QStringLiteral("x")}
        << QList<qint64>{1} << QStringList{QStringLiteral("/")} << QStringList{ebook + QStringLiteral("x")}
        << QList<int>{0};
    // The end tag does not go back to folder 0. The last folder opened stays current until another
    // start tag replaces it, so x still lands in folder 2.
    QTest::newRow("end tag keeps current folder")
        << QByteArray("<list><folder id=\"2\" name=\"\"></folder><file size=\"1\" name=\"x\"/></list>")
        << QStringList{QStringLiteral("x")} << QList<qint64>{1} << QStringList{QStringLiteral("/")}
        << QStringList{photos + QStringLiteral("x")} << QList<int>{2};
    // A folder counts only when it is written as a start tag. The self-closing one with id 4
    // changes nothing, and x stays in folder 0.
    QTest::newRow("self-closing folder ignored")
        << QByteArray("<list><folder id=\"4\" name=\"n\"/><file size=\"1\" name=\"x\"/></list>")
        << QStringList{QStringLiteral("x")} << QList<qint64>{1} << QStringList{QStringLiteral("/")}
        << QStringList{ebook + QStringLiteral("x")} << QList<int>{0};
    // Files follow the opposite rule to folders: only the self-closing form counts. That is why x
    // is dropped and y is queued.
    QTest::newRow("file with content ignored")
        << QByteArray("<list><folder id=\"2\" name=\"\"><file size=\"1\" name=\"x\"></file>"
                      "<file size=\"2\" name=\"y\"/></folder></list>")
        << QStringList{QStringLiteral("y")} << QList<qint64>{2} << QStringList{QStringLiteral("/")}
        << QStringList{photos + QStringLiteral("y")} << QList<int>{2};
    // Numbers of tags that do not count are not read.
    QTest::newRow("ignored forms with bad numbers")
        << QByteArray("<list><folder id=\"two\" name=\"n\"/><file size=\"many\" name=\"x\"></file>"
                      "<file size=\"3\" name=\"y\"/></list>")
        << QStringList{QStringLiteral("y")} << QList<qint64>{3} << QStringList{QStringLiteral("/")}
        << QStringList{ebook + QStringLiteral("y")} << QList<int>{0};
    // Case, a longer name and a namespace prefix each make a different tag. With none of them
    // recognised the result is an empty queue and no error.
    QTest::newRow("names match exactly")
        << QByteArray("<list><Folder id=\"4\" name=\"n\"><FILE size=\"1\" name=\"x\"/>"
                      "<files size=\"1\" name=\"y\"/><my:file size=\"1\" name=\"z\"/></Folder></list>")
        << QStringList{} << QList<qint64>{} << QStringList{} << QStringList{} << QList<int>{};
    // A leading blank and sign are accepted, and both 0x and $ mark hex: $1F is 1 * 16 + 15 = 31.
    // A size of -1 is a readable number and so no fault, although it equals the value that stands
    // for an unreadable size in a text listing.
    QTest::newRow("numbers as the shared conversion reads them")
        << QByteArray("<list><folder id=\" 0x2\" name=\"\"><file size=\"$1F\" name=\"a\"/><file size=\"-1\" name=\"b\"/>"
                      "<file size=\"+2147483647\" name=\"c\"/></folder></list>")
        << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}
        << QList<qint64>{31, -1, 2147483647}
        << QStringList{QStringLiteral("/"), QStringLiteral("/"), QStringLiteral("/")}
        << QStringList{photos + QStringLiteral("a"), photos + QStringLiteral("b"), photos + QStringLiteral("c")}
        << QList<int>{2, 2, 2};
    // Attributes are found by name and not by position, so unknown ones may stand between them.
    QTest::newRow("attributes in any order, others ignored")
        << QByteArray("<list><folder name=\"Camera\" kind=\"x\" id=\"2\"><file name=\"a.jpg\" date=\"1\" size=\"5\"/>"
                      "</folder></list>")
        << QStringList{QStringLiteral("a.jpg")} << QList<qint64>{5} << QStringList{QStringLiteral("Camera/")}
        << QStringList{photos + QStringLiteral("Camera/a.jpg")} << QList<int>{2};
    // References are resolved before the names are used: &#233; is the letter é, and the angle
    // brackets stay in the file name as ordinary characters.
    QTest::newRow("entities and character references")
        << QByteArray("<list><folder id=\"2\" name=\"A&amp;B\"><file size=\"1\" name=\"&lt;&#233;&gt;.jpg\"/>"
                      "</folder></list>")
        << QStringList{QStringLiteral("<é>.jpg")} << QList<qint64>{1} << QStringList{QStringLiteral("A&B/")}
        << QStringList{photos + QStringLiteral("A&B/<é>.jpg")} << QList<int>{2};
    // Entities from the document's own DOCTYPE are expanded inside attribute values, in folder
    // names as well as file names.
    QTest::newRow("entity declared in the document")
        << QByteArray("<!DOCTYPE list [<!ENTITY cam \"Camera\">]><list><folder id=\"2\" name=\"&cam;\">"
                      "<file size=\"1\" name=\"&cam;.jpg\"/></folder></list>")
        << QStringList{QStringLiteral("Camera.jpg")} << QList<qint64>{1} << QStringList{QStringLiteral("Camera/")}
        << QStringList{photos + QStringLiteral("Camera/Camera.jpg")} << QList<int>{2};
    // Where an entity's text holds tags, their form cannot be told.
    QTest::newRow("tags from an entity do not count")
        << QByteArray("<!DOCTYPE list [<!ENTITY f '<folder id=\"4\" name=\"e\"><file size=\"1\" name=\"e\"/></folder>'>]>"
                      "<list><folder id=\"2\" name=\"\">&f;<file size=\"1\" name=\"x\"/></folder></list>")
        << QStringList{QStringLiteral("x")} << QList<qint64>{1} << QStringList{QStringLiteral("/")}
        << QStringList{photos + QStringLiteral("x")} << QList<int>{2};
    QTest::newRow("comments, sections and instructions ignored")
        << QByteArray("<list><!-- <file size=\"1\" name=\"c\"/> --><![CDATA[<file size=\"1\" name=\"d\"/>]]>"
                      "<?note <file size=\"1\" name=\"p\"/>?><file size=\"1\" name=\"x\"/></list>")
        << QStringList{QStringLiteral("x")} << QList<qint64>{1} << QStringList{QStringLiteral("/")}
        << QStringList{ebook + QStringLiteral("x")} << QList<int>{0};
    // XML turns a literal tab in an attribute value into a blank before the parser sees it. A line
    // feed written as a reference is not changed in this way, and hostileNames expects that one to
    // be refused.
    QTest::newRow("tab in a name read as a blank")
        << QByteArray("<list><file size=\"1\" name=\"a\tb\"/></list>") << QStringList{QStringLiteral("a b")}
        << QList<qint64>{1} << QStringList{QStringLiteral("/")} << QStringList{ebook + QStringLiteral("a b")}
        << QList<int>{0};
    // The explicit length keeps the bytes behind the first NUL: 38 for the document, the NUL, 8
    // for <garbage and the literal's own closing NUL make 48. The document is complete before the
    // NUL, so what follows does no harm.
    QTest::newRow("NUL after the document")
        << QByteArray("<list><file size=\"1\" name=\"x\"/></list>\0<garbage", 48) << QStringList{QStringLiteral("x")}
        << QList<qint64>{1} << QStringList{QStringLiteral("/")} << QStringList{ebook + QStringLiteral("x")}
        << QList<int>{0};
    QTest::newRow("UTF-8 names")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><list><folder id=\"2\" name=\"\xc3\x9c" "ber\">"
                      "<file size=\"1\" name=\"\xe6\x97\xa5\xe6\x9c\xac.jpg\"/></folder></list>")
        << QStringList{QStringLiteral("日本.jpg")} << QList<qint64>{1} << QStringList{QStringLiteral("Über/")}
        << QStringList{photos + QStringLiteral("Über/日本.jpg")} << QList<int>{2};
    QTest::newRow("declared ISO-8859-1")
        << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><list><folder id=\"6\" name=\"M\xfcsik\">"
                      "<file size=\"9\" name=\"s\xf6ng.mp3\"/></folder></list>")
        << QStringList{QStringLiteral("söng.mp3")} << QList<qint64>{9} << QStringList{QStringLiteral("Müsik/")}
        << QStringList{music + QStringLiteral("Müsik/söng.mp3")} << QList<int>{6};
    // The bytes 80, 93 and 94 are the euro sign and curly quotes in this encoding but control
    // characters in ISO-8859-1. Treating the two encodings as one would break this row.
    QTest::newRow("declared windows-1252")
        << QByteArray("<?xml version=\"1.0\" encoding=\"windows-1252\"?><list><folder id=\"6\" name=\"\x80uro\">"
                      "<file size=\"9\" name=\"\x93quoted\x94.mp3\"/></folder></list>")
        << QStringList{QStringLiteral("“quoted”.mp3")} << QList<qint64>{9} << QStringList{QStringLiteral("€uro/")}
        << QStringList{music + QStringLiteral("€uro/“quoted”.mp3")} << QList<int>{6};
    // The second byte of a character can lie in the ASCII range: 7b and 5e here are { and ^ on
    // their own. The text therefore has to be decoded in pairs and not byte by byte.
    QTest::newRow("declared Shift_JIS")
        << QByteArray("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<list><folder id=\"2\" name=\"\x93\xfa\x96\x7b\">\n"
                      "<file size=\"1\" name=\"\x8e\xca\x90\x5e.jpg\"/>\n</folder></list>")
        << QStringList{QStringLiteral("写真.jpg")} << QList<qint64>{1} << QStringList{QStringLiteral("日本/")}
        << QStringList{photos + QStringLiteral("日本/写真.jpg")} << QList<int>{2};
    // A slash inside a folder name is kept and gives one more directory level, both in the remote
    // and in the local path.
    QTest::newRow("nested folder names")
        << QByteArray("<list><folder id=\"2\" name=\"Camera/2024\"><file size=\"1\" name=\"p.jpg\"/></folder></list>")
        << QStringList{QStringLiteral("p.jpg")} << QList<qint64>{1} << QStringList{QStringLiteral("Camera/2024/")}
        << QStringList{photos + QStringLiteral("Camera/2024/p.jpg")} << QList<int>{2};
}

void TestListings::xmlListing()
{
    QFETCH(QByteArray, listing);
    QFETCH(QStringList, names);
    QFETCH(QList<qint64>, sizes);
    QFETCH(QStringList, remotepaths);
    QFETCH(QStringList, localpaths);
    QFETCH(QList<int>, folderids);

    const Parsed parsed = parse(listing);
    QVERIFY2(parsed.result.error.isEmpty(), qPrintable(parsed.result.error));
    QCOMPARE(parsed.queue.size(), size_t(names.size()));
    // The reported count must agree with the queue, as nothing else shows how many files were
    // taken.
    QCOMPARE(parsed.result.queued, names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        const TFileItem &item = parsed.queue[i];
        QCOMPARE(item.filename, names[i]);
        QCOMPARE(item.filesize, sizes[i]);
        QCOMPARE(item.remotepath, remotepaths[i]);
        QCOMPARE(item.localdownloadfilename(), localpaths[i]);
        QCOMPARE(item.folderid, folderids[i]);
    }
}

void TestListings::xmlListingFaults_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QStringList>("queuedbefore");
    QTest::addColumn<QString>("errorpart");

    // Faults are placed by line and, where the parser knows it, by column (from 1).
    const QByteArray good("<list>\n<folder id=\"2\" name=\"\"><file size=\"1\" name=\"ok\"/>\n");
    // The column is that of the tag, not of the bad attribute: two blanks put the tag at column 3.
    // Unlike in a text listing, an unreadable size ends the parsing.
    QTest::newRow("size not a number")
        << good + "  <file size=\"many\" name=\"x\"/></folder></list>" << QStringList{QStringLiteral("ok")}
        << QStringLiteral("line 3, column 3: file size \"many\"");
    // A missing attribute is handled like an empty one, so the message quotes an empty size.
    QTest::newRow("size absent")
        << good + "<file name=\"x\"/></folder></list>" << QStringList{QStringLiteral("ok")}
        << QStringLiteral("line 3, column 1: file size \"\"");
    // The closing tag in front is 9 characters long, which puts the bad tag at column 10. The
    // folder is written as a start tag because a self-closing one would not have its id read.
    QTest::newRow("folder id not a number")
        << good + "</folder><folder id=\"two\" name=\"\"></folder></list>" << QStringList{QStringLiteral("ok")}
        << QStringLiteral("line 3, column 10: folder id \"two\"");
    // Files are queued while the XML is being read, so y is in the queue before the error. Its tag
    // takes columns 1 to 25, and the reported column 28 is where the name in the wrong end tag
    // starts.
    QTest::newRow("broken XML")
        << good + "<file size=\"1\" name=\"y\"/></fold></list>"
        << QStringList{QStringLiteral("ok"), QStringLiteral("y")}
        << QStringLiteral("XML error at line 3, column 28: mismatched tag");
    // A NUL cuts the listing off. Here list and folder are still open at that point, so the cut is
    // an XML error, while a NUL behind a finished document is accepted.
    QTest::newRow("NUL ends the listing")
        << good + QByteArray(1, '\0') + "<file size=\"1\" name=\"y\"/></folder></list>"
        << QStringList{QStringLiteral("ok")} << QStringLiteral("XML error at line 3");
    QTest::newRow("undeclared entity")
        << good + "<file size=\"1\" name=\"&nope;\"/></folder></list>" << QStringList{QStringLiteral("ok")}
        << QStringLiteral("XML error at line 3, column 1: undefined entity");
    QTest::newRow("text after the document")
        << good + "</folder></list>\n<list/>" << QStringList{QStringLiteral("ok")}
        << QStringLiteral("XML error at line 4, column 1");
    QTest::newRow("invalid UTF-8")
        << good + "<file size=\"1\" name=\"a\xff\"/></folder></list>" << QStringList{QStringLiteral("ok")}
        << QStringLiteral("XML error at line 3");
    QTest::newRow("unknown encoding")
        << QByteArray("<?xml version=\"1.0\" encoding=\"x-none\"?><list><file size=\"1\" name=\"a\"/></list>")
        << QStringList{} << QStringLiteral("XML error at line 1: encoding \"x-none\" is not supported");
    // The lines before undecodable bytes are read.
    QTest::newRow("bytes not in the declared encoding")
        << QByteArray("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<list><folder id=\"2\" name=\"\">\n"
                      "<file size=\"1\" name=\"\x93\xfa\"/><file size=\"1\" name=\"b\"/>\n<file size=\"1\" name=\"\x93\"/>\n"
                      "</folder></list>")
        << QStringList{QStringLiteral("日"), QStringLiteral("b")}
        << QStringLiteral("XML error at line 4: bytes that are not Shift_JIS text");
    // The last byte, 93, begins a two-byte character that never ends. The document is already
    // closed, but the stray byte is still reported. The text in front of it on the same line has
    // been read, so b is queued.
    QTest::newRow("half a character at the end")
        << QByteArray("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<list><file size=\"1\" name=\"a\"/>\n"
                      "<file size=\"1\" name=\"b\"/></list>\x93")
        << QStringList{QStringLiteral("a"), QStringLiteral("b")}
        << QStringLiteral("XML error at line 3: bytes that are not Shift_JIS text");
}

void TestListings::xmlListingFaults()
{
    QFETCH(QByteArray, listing);
    QFETCH(QStringList, queuedbefore);
    QFETCH(QString, errorpart);

    const Parsed parsed = parse(listing);
    QVERIFY2(parsed.result.error.contains(errorpart), qPrintable(parsed.result.error));
    QStringList queued;
    for (const auto &item : parsed.queue)
        queued << item.filename;
    // Names are compared and not just counted, which also shows that nothing behind the fault was
    // queued.
    QCOMPARE(queued, queuedbefore);
}

void TestListings::xmlFormsAcrossPieces()
{
    // expat reads a long listing in pieces of 1 MiB or more: wherever a piece
    // ends, in a tag or between a start tag and its end tag, the forms are
    // told apart as in a short listing.
    const QByteArray group("<file size=\"1\" name=\"a\"/><file size=\"2\" name=\"b\"></file>"
                           "<folder id=\"4\" name=\"q\"/><file size=\"3\" name=\"c\"/>"
                           "</folder><folder id=\"2\" name=\"p\">");
    // 1 << 20 is 1048576 bytes. The 7 taken off in the padding is the length of the comment's own
    // delimiters, 4 and 3, so head and padding together come to exactly piece - cut bytes.
    const qsizetype piece = 1 << 20;
    const QByteArray head("<list><folder id=\"2\" name=\"p\">");
    // Each step moves the end of the first piece one byte further into the group. With 0 the group
    // starts right on the edge, and with group.size() it ends there.
    for (qsizetype cut = 0; cut <= group.size(); ++cut) {
        // The first group starts cut bytes before the end of the first piece.
        const QByteArray padding = "<!--" + QByteArray(piece - cut - head.size() - 7, ' ') + "-->";
        // Each group closes the folder p and opens it again, which lets the second copy follow
        // directly. The closing tags at the end match the folder that the last group leaves open.
        const QByteArray listing = head + padding + group + group + "</folder></list>";
        const Parsed parsed = parse(listing);
        QVERIFY2(parsed.result.error.isEmpty(), qPrintable(parsed.result.error));
        QStringList seen;
        for (const auto &item : parsed.queue)
            seen << item.remotepath + item.filename + QLatin1Char('=') + QString::number(item.filesize);
        // A tag whose form is misread shows up here: b would appear as p/b=2 if it counted, and c
        // would appear under q if the self-closing folder did. The right answer is a and c, once
        // for each group.
        QCOMPARE(seen, (QStringList{QStringLiteral("p/a=1"), QStringLiteral("p/c=3"), QStringLiteral("p/a=1"),
                                    QStringLiteral("p/c=3")}));
    }
}

void TestListings::xmlFolderDirectories()
{
    // A real directory is needed because the test looks on disk for folders that must not be
    // there.
    QTemporaryDir target;
    const Parsed parsed = parse("<list><folder id=\"2\" name=\"Camera\"><file size=\"10\" name=\"a.jpg\"/></folder>"
                                "<folder id=\"4\" name=\"empty\"></folder></list>",
                                true, target.path());
    QCOMPARE(parsed.queue.front().localfolder, target.path() + QStringLiteral("/download/eTablet/var/photos/Camera/"));
    // Parsing only reads: the folders are made when a file is fetched into them.
    QVERIFY(!QDir(target.path() + QStringLiteral("/download")).exists());
    // XML items log no UK lines, and the folder without files leaves no line at all.
    QCOMPARE(parsed.log, (QStringList{QStringLiteral("XFile: a.jpg"), QStringLiteral("  Folder: 2"),
                                      QStringLiteral("  Foldername: ") + target.path()
                                          + QStringLiteral("/download/eTablet/var/photos/Camera/"),
                                      QStringLiteral("  Size: 10")}));
}

void TestListings::hostileNames_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QString>("reason");

    // The reason is matched as a part of the logged line, so these rows fix which rule refuses a
    // name but not the full wording.
    QTest::newRow("text: dot-dot component") << record("1", "0", "../../etc/passwd") << QStringLiteral("\"..\"");
    // Backslashes count as separators in this check too, even where the system would treat them as
    // ordinary characters.
    QTest::newRow("text: dot-dot with backslashes") << record("1", "0", "..\\..\\x") << QStringLiteral("\"..\"");
    QTest::newRow("text: absolute") << record("1", "0", "/etc/passwd") << QStringLiteral("absolute");
    // The length 3 is given because the QByteArray would otherwise end at the NUL and hold only
    // the a.
    QTest::newRow("text: NUL") << record("1", "0", QByteArray("a\0b", 3)) << QStringLiteral("NUL");
    QTest::newRow("text: control characters") << record("1", "0", "a\x1b[2Jb") << QStringLiteral("control");
    QTest::newRow("text: empty name") << record("1", "0", "") << QStringLiteral("empty");
    QTest::newRow("text: too long") << record("1", "0", QByteArray(256, 'n')) << QStringLiteral("longer");
    // An id that is a number but not in the folder list costs only this one file. A folder field
    // that is not a number stops the listing.
    QTest::newRow("text: unknown folder") << record("1", "99", "x") << QStringLiteral("folder 99 is not");
    QTest::newRow("text: carriage return") << record("1", "0", "a\rb") << QStringLiteral("control");
    // c2 9b is the UTF-8 form of U+009B, so the check has to look at decoded characters and not at
    // single bytes. The literal is split because the 2 would be read as part of the escape.
    QTest::newRow("text: C1 control") << record("1", "0", "a\xc2\x9b" "2Jb") << QStringLiteral("control");
    // U+202E makes the text after it display from right to left, so this name would look like
    // photoexe.jpg although it ends in .exe.
    QTest::newRow("text: bidi override") << record("1", "0", "photo\xe2\x80\xaegpj.exe") << QStringLiteral("control");
    QTest::newRow("text: bidi isolate") << record("1", "0", "a\xe2\x81\xa6" "b") << QStringLiteral("control");
    // The terminator is spelled out as characters, \n::\n with plain backslashes. It is what marks
    // the end of a frame on the command connection, so a name containing it could not be sent
    // there in one piece.
    QTest::newRow("xml: frame terminator")
        << QByteArray("<l><folder id=\"2\" name=\"\"><file size=\"1\" name=\"a\\n::\\nlistfile\"/></folder></l>")
        << QStringLiteral("frame terminator");
    // The folder name is part of the remote path, so it falls under the same rule as the file
    // name.
    QTest::newRow("xml: frame terminator in the folder")
        << QByteArray("<l><folder id=\"2\" name=\"a\\n::\\n\"><file size=\"1\" name=\"x\"/></folder></l>")
        << QStringLiteral("frame terminator");
    QTest::newRow("xml: bidi override as a reference")
        << QByteArray("<l><folder id=\"2\" name=\"\"><file size=\"1\" name=\"a&#x202E;b\"/></folder></l>")
        << QStringLiteral("control");
    // Written as a reference, the line feed survives XML's attribute handling and reaches the name
    // check. A literal one would have become a blank.
    QTest::newRow("xml: line feed as a reference")
        << QByteArray("<l><folder id=\"2\" name=\"\"><file size=\"1\" name=\"a&#10;b\"/></folder></l>")
        << QStringLiteral("control");
    QTest::newRow("xml: dot-dot file") << QByteArray("<l><folder id=\"2\" name=\"\"><file size=\"1\" name=\"../x\"/></folder></l>")
                                       << QStringLiteral("\"..\"");
    // Each component of the folder name is checked, not just the first: this one starts with a
    // harmless a.
    QTest::newRow("xml: dot-dot folder") << QByteArray("<l><folder id=\"2\" name=\"a/../../..\"><file size=\"1\" name=\"x\"/></folder></l>")
                                         << QStringLiteral("\"..\"");
    QTest::newRow("xml: absolute folder") << QByteArray("<l><folder id=\"2\" name=\"/etc\"><file size=\"1\" name=\"x\"/></folder></l>")
                                          << QStringLiteral("absolute");
    // XML forbids a reference to character 0, so the parser stops and no single name is refused.
    // The empty reason tells hostileNames to expect only an empty queue.
    QTest::newRow("xml: character reference NUL") << QByteArray("<l><folder id=\"2\" name=\"\"><file size=\"1\" name=\"a&#0;b\"/></folder></l>")
                                                  << QString();
    QTest::newRow("xml: unknown folder") << QByteArray("<l><folder id=\"77\" name=\"\"><file size=\"1\" name=\"x\"/></folder></l>")
                                         << QStringLiteral("folder 77 is not");
}

void TestListings::hostileNames()
{
    QFETCH(QByteArray, listing);
    QFETCH(QString, reason);

    // A good record behind the bad one proves that a text listing goes on after a refusal. It
    // cannot be added to an XML listing, where text after the root element would be an error of
    // its own.
    const QByteArray safe = listing.startsWith('<') ? QByteArray() : record("1", "0", "safe.txt");
    const Parsed parsed = parse(listing + safe);
    // Refused names never reach the queue; the listing goes on after them.
    for (const auto &item : parsed.queue)
        QCOMPARE(item.filename, QStringLiteral("safe.txt"));
    QCOMPARE(parsed.queue.size(), size_t(safe.isEmpty() ? 0 : 1));
    if (!reason.isEmpty()) {
        // Exactly one refusal and one log line are expected: debug is off, and the good record
        // adds nothing to the log.
        QCOMPARE(parsed.result.refused, 1);
        QCOMPARE(parsed.log.size(), 1);
        QVERIFY2(parsed.log.first().startsWith(QLatin1String("Refused: ")), qPrintable(parsed.log.first()));
        QVERIFY2(parsed.log.first().contains(reason), qPrintable(parsed.log.first()));
        // The name is shown with its controls made visible.
        for (const QChar c : parsed.log.first())
            QVERIFY2(!isunsafecharacter(c.unicode()), parsed.log.first().toUtf8().toHex().constData());
    }
}

// The tests need no event loop, so this main creates no application object. The moc file is
// included below because the Q_OBJECT class is declared in this source and not in a header.
QTEST_APPLESS_MAIN(TestListings)
#include "tst_listings.moc"
