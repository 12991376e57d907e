// The quick reader of XML listings: it must read the device's plain listings
// exactly as the full XML reader does, and leave everything else to it.

#include "folders.h"
#include "listingparser.h"
#include "plainxmllisting.h"

#include <QTest>

namespace {

// Nothing in these tests makes this folder: listings are read and files queued without a target on
// the disk.
const QString target = QStringLiteral("/nonexistent/plainxml-target");

// What one reading of a listing gives, flattened into text so that two readings can be compared
// with QCOMPARE.
struct Parsed
{
    ListingResult result;
    QStringList items;    // one line per queued file: everything the run uses of it
    QStringList refusals;
};

Parsed parse(const QByteArray &xml)
{
    const TFolderList folders = buildfolderlist(false, 255, target);
    Parsed parsed;
    // The last callback collects the refusals. It holds a reference to the local result, so the
    // context must not be used after this function returns.
    const ListingContext context{folders, false, false, [](const QString &) {},
                                 [&parsed](const QString &line) { parsed.refusals << line; }};
    TFileList queue;
    parsed.result = parsexmllisting(xml, context, queue);
    for (const auto &item : queue) {
        // The three strings go in by one call, so a file name that holds "%4" is not taken for a
        // place to fill. The name is the third field, which the second test cuts out again.
        parsed.items << QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(item->folderid)
                            .arg(item->filesize)
                            .arg(item->filename, item->remotepath, item->localdownloadfilename);
    }
    return parsed;
}

// The same document with a comment in front of its root element: comments
// mean nothing to a listing, but they send it through the full XML reader.
QByteArray throughfullreader(const QByteArray &xml)
{
    const QByteArray comment = "<!-- read by the full reader -->";
    // XML allows a declaration only at the very start, so the comment goes behind it. For the 38
    // characters of the UTF-8 declaration below, "?>" is found at 36 and the cut falls at 38. A
    // declaration without its "?>" would give -1 + 2 = 1 and cut through the tag, so do not pass
    // one.
    const qsizetype declarationend = xml.startsWith("<?xml") ? xml.indexOf("?>") + 2 : 0;
    return xml.left(declarationend) + comment + xml.mid(declarationend);
}

// Only the verdict counts here; the tags found are thrown away.
bool scans(const QByteArray &xml)
{
    std::vector<PlainListingTag> tags;
    return scanplainxmllisting(xml, tags);
}

} // namespace

// The first test reads each plain listing twice, once by each reader, and compares the results.
// The second takes listings the quick reader must decline and checks that parsexmllisting() still
// gives the full reader's answer for them.
class TestPlainXmlListing : public QObject
{
    Q_OBJECT

private slots:
    void readsAsTheFullReaderDoes_data();
    void readsAsTheFullReaderDoes();
    void leavesOtherListingsToTheFullReader_data();
    void leavesOtherListingsToTheFullReader();
};

void TestPlainXmlListing::readsAsTheFullReaderDoes_data()
{
    QTest::addColumn<QByteArray>("xml");
    // The expected number is given as well, so that two readers agreeing on a wrong result do not
    // pass.
    QTest::addColumn<int>("queued");

    const QByteArray declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)" "\n";
    QTest::newRow("as the device writes it") << declaration + R"(<filelist>
<folder id="0" name="">
<file size="12" name="a.txt"/>
</folder>
<folder id="0" name="shelf/one">
<file size="3" name="b.pdf"/>
<file size="0" name="empty"/>
</folder>
</filelist>
)" << 3;
    QTest::newRow("no declaration") << QByteArray(R"(<filelist><folder id="2" name="x"><file size="1" name="p.jpg"/></folder></filelist>)")
                                    << 1;
    QTest::newRow("version-only declaration")
        << QByteArray(R"(<?xml version="1.0"?><filelist><file size="5" name="before-any-folder"/></filelist>)") << 1;
    // The "?>" in the attribute comes after the declaration's own, which is the one
    // throughfullreader() finds first.
    QTest::newRow("spacing and attribute order")
        << declaration + R"(<filelist  ><folder name="n"   id = "4" extra="?>"  ><file name="c" size=" 0x10"  /></folder ></filelist>)"
        << 1;
    QTest::newRow("empty folder element is no folder")
        << declaration + R"(<filelist><folder id="2" name="x"/><file size="1" name="stays-in-0"/></filelist>)" << 1;
    QTest::newRow("file with content is no file")
        << declaration + R"(<filelist><file size="1" name="outer"><file size="2" name="inner"/></file></filelist>)" << 1;
    // Neither number converts, yet no error is expected, since the folder is empty and the file
    // has an end tag of its own. The last two rows of the other table show bad numbers that do
    // count.
    QTest::newRow("bad numbers where they are not read")
        << declaration + R"(<filelist><folder id="x" name="y"/><file size="z" name="w"></file></filelist>)" << 0;
    // Six files are listed and one is queued: two stand in refused folders, and three have a name
    // that climbs out, is empty or is missing.
    QTest::newRow("refused names and folders")
        << declaration + R"(<filelist>
<folder id="99" name="unknown"><file size="1" name="a"/></folder>
<folder id="0" name="../up"><file size="1" name="b"/></folder>
<folder id="0" name="ok"><file size="1" name="..\evil"/><file size="1" name=""/><file size="1"/><file size="1" name="good"/></folder>
</filelist>)" << 1;
    QTest::newRow("a lone file as the root") << QByteArray(R"(<file size="7" name="alone"/>)") << 1;
}

void TestPlainXmlListing::readsAsTheFullReaderDoes()
{
    QFETCH(QByteArray, xml);
    QFETCH(int, queued);

    // Makes sure that the two readings below really take different ways; otherwise a reader would
    // be compared with itself.
    QVERIFY(scans(xml));
    QVERIFY(!scans(throughfullreader(xml)));
    const Parsed quick = parse(xml);
    const Parsed full = parse(throughfullreader(xml));
    QCOMPARE(full.result.error, QString());
    QCOMPARE(quick.result.error, full.result.error);
    QCOMPARE(quick.result.queued, queued);
    QCOMPARE(quick.result.queued, full.result.queued);
    QCOMPARE(quick.result.refused, full.result.refused);
    // The order of the files counts too, as the lists are compared line by line.
    QCOMPARE(quick.items, full.items);
    QCOMPARE(quick.refusals, full.refusals);
}

void TestPlainXmlListing::leavesOtherListingsToTheFullReader_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("firstname"); // of the first queued file; empty: none queued
    QTest::addColumn<bool>("error");

    QTest::newRow("entity") << QByteArray(R"(<l><file size="1" name="a&amp;b"/></l>)") << "a&b" << false;
    QTest::newRow("character reference") << QByteArray(R"(<l><file size="1" name="&#65;"/></l>)") << "A" << false;
    // The bytes C3 A4 are U+00E4 in UTF-8. The hex escape ends before the r, which is no hex
    // digit.
    QTest::newRow("non-ASCII name") << QByteArray("<l><file size=\"1\" name=\"M\xc3\xa4rchen\"/></l>") << "M\u00e4rchen"
                                    << false;
    // XML turns a line feed inside an attribute value into a space, hence "a b".
    QTest::newRow("line feed in a value") << QByteArray("<l><file size=\"1\" name=\"a\nb\"/></l>") << "a b" << false;
    QTest::newRow("single quotes") << QByteArray(R"(<l><file size='1' name='q'/></l>)") << "q" << false;
    QTest::newRow("text between tags") << QByteArray(R"(<l>words<file size="1" name="t"/></l>)") << "t" << false;
    QTest::newRow("namespace prefix")
        << QByteArray(R"(<l xmlns:x="urn:x"><x:file size="1" name="ns"/></l>)") << "ns" << false;
    QTest::newRow("other declaration")
        << QByteArray(R"(<?xml version="1.0" encoding="ISO-8859-1"?><l><file size="1" name="d"/></l>)") << "d" << false;
    QTest::newRow("doctype") << QByteArray(R"(<!DOCTYPE l><l><file size="1" name="dt"/></l>)") << "dt" << false;
    // Not well-formed XML: an element may carry an attribute only once.
    QTest::newRow("repeated attribute") << QByteArray(R"(<l><file size="1" size="2" name="r"/></l>)") << "" << true;
    QTest::newRow("mismatched end tag") << QByteArray(R"(<l><folder id="0" name=""></l></folder>)") << "" << true;
    // A name and an error together: the file queued before the fault was met stays in the queue.
    QTest::newRow("unclosed root") << QByteArray(R"(<l><file size="1" name="u"/>)") << "u" << true;
    QTest::newRow("second root") << QByteArray(R"(<l/><l/>)") << "" << true;
    QTest::newRow("empty document") << QByteArray("  \n") << "" << true;
    QTest::newRow("size not a number") << QByteArray(R"(<l><file size="1" name="first"/><file size="big" name="n"/></l>)")
                                       << "first" << true;
    QTest::newRow("folder id not a number") << QByteArray(R"(<l><folder id="-" name="n"></folder></l>)") << "" << true;
}

void TestPlainXmlListing::leavesOtherListingsToTheFullReader()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, firstname);
    QFETCH(bool, error);

    // Declining a listing is no error by itself: most of these rows are then read without one.
    QVERIFY(!scans(xml));
    const Parsed parsed = parse(xml);
    QCOMPARE(!parsed.result.error.isEmpty(), error);
    if (firstname.isEmpty()) {
        QCOMPARE(parsed.result.queued, 0);
    } else {
        QVERIFY(!parsed.items.isEmpty());
        // The third of the fields joined by "|" in parse(), so for the first row "a&b".
        QCOMPARE(parsed.items.first().section(QLatin1Char('|'), 2, 2), firstname);
    }
}

QTEST_GUILESS_MAIN(TestPlainXmlListing)
#include "tst_plainxmllisting.moc"
