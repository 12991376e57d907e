// SPDX-License-Identifier: GPL-3.0-or-later
#include "folders.h"

#include <QTest>

// Checks the fixed table of device folders, the path normalisation and the folder lists built from
// them. The slots share no state, since each builds its own items or list, so their order does not
// matter. Qt Test pairs a slot with the _data slot of the same name and runs it once per row. A
// table row and a folder id are different numbers, and several checks rest on that: row 4 holds id
// 6, the one folder that takes uploads.
class TestFolders : public QObject
{
    Q_OBJECT

private slots:
    void normalizepath_data();
    void normalizepath();
    void tableRows();
    void normalModeListsTheTable();
    void targetWithOrWithoutTrailingSeparator();
    void exploreModeOverlaysTheTable();
    void exploreModeBelowHighestIdFails_data();
    void exploreModeBelowHighestIdFails();
    void folderpathbyidFallsBackToErrorPath();
};

void TestFolders::normalizepath_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("normalised");

    QTest::newRow("adds trailing separator") << "/m/download" << "/m/download/";
    QTest::newRow("keeps one trailing separator") << "/m/download/" << "/m/download/";
    QTest::newRow("doubled separators") << "/m//download///eTablet/" << "/m/download/eTablet/";
    QTest::newRow("backslashes") << "C:\\M\\download" << "C:/M/download/";
    QTest::newRow("mixed slashes") << "/m\\/x\\\\y" << "/m/x/y/";
    QTest::newRow("leading double slash") << "//share/m" << "/share/m/";
    QTest::newRow("empty") << "" << "/";
    QTest::newRow("four slashes") << "////" << "/";
}

void TestFolders::normalizepath()
{
    QFETCH(QString, text);
    QFETCH(QString, normalised);
    // The leading :: is needed because this slot has the same name as the free function and would
    // hide it.
    QCOMPARE(::normalizepath(text), normalised);
}

void TestFolders::tableRows()
{
    const auto &table = devicefoldertable();
    QCOMPARE(table.size(), size_t(15));
    // The ids rise but leave gaps, such as 1, 3 and 7, so an id must not be used as an index into
    // the table.
    const QList<int> ids{0, 2, 4, 5, 6, 8, 12, 14, 31, 32, 33, 34, 35, 36, 37};
    for (int row = 0; row < 15; ++row) {
        QCOMPARE(table[row].id, ids[row]);
        QCOMPARE(table[row].uploadable, row == 4);
    }
    QCOMPARE(QString::fromUtf8(table[0].name), QStringLiteral("/eTablet/var/ebook/"));
    QCOMPARE(QString::fromUtf8(table[14].name), QStringLiteral("/usr/local/eTablet/bin/ebookreader/"));

    TFolderitem music;
    // The argument is a table row, not a folder id: row 4 gives id 6.
    music.clonefolderentry(4);
    QCOMPARE(music.id, 6);
    QCOMPARE(music.uploadpattern, QStringLiteral(".mp3"));
    // The doubled slash is expected at this stage. It goes when the list is built for a target,
    // which gives /m/upload/eTablet/var/music/.
    QCOMPARE(music.uploadpath, QStringLiteral("/upload//eTablet/var/music/"));
    TFolderitem photos;
    photos.clonefolderentry(1);
    QVERIFY(!photos.uploadable);
    QVERIFY(photos.uploadpath.isEmpty());
    QVERIFY(photos.uploadpattern.isEmpty());
}

void TestFolders::normalModeListsTheTable()
{
    // The 255 has no effect outside explore mode: the list still has just the 15 table rows, in
    // table order.
    const TFolderList list = buildfolderlist(false, 255, QStringLiteral("/m"));
    QCOMPARE(list.size(), size_t(15));
    for (size_t i = 0; i < list.size(); ++i)
        QCOMPARE(list[i]->id, devicefoldertable()[i].id);
    QCOMPARE(list[0]->downloadpath, QStringLiteral("/m/download/eTablet/var/ebook/"));
    QCOMPARE(list[4]->uploadpath, QStringLiteral("/m/upload/eTablet/var/music/"));
    for (const auto &item : list) {
        if (item->id != 6)
            QVERIFY(item->uploadpath.isEmpty());
    }
}

void TestFolders::targetWithOrWithoutTrailingSeparator()
{
    QCOMPARE(buildfolderlist(false, 0, QStringLiteral("/m/"))[0]->downloadpath,
             buildfolderlist(false, 0, QStringLiteral("/m"))[0]->downloadpath);
    QCOMPARE(buildfolderlist(false, 0, QStringLiteral("C:\\M"))[0]->downloadpath,
             QStringLiteral("C:/M/download/eTablet/var/ebook/"));
}

void TestFolders::exploreModeOverlaysTheTable()
{
    // The bound is inclusive, so 255 gives the ids 0 to 255, which is 256 entries. Here position
    // and id are the same number.
    const TFolderList list = buildfolderlist(true, 255, QStringLiteral("/m"));
    QCOMPARE(list.size(), size_t(256));
    for (size_t position = 0; position < list.size(); ++position)
        QCOMPARE(list[position]->id, int(position));
    QCOMPARE(list[1]->downloadpath, QStringLiteral("/m/unknown/unknown1/"));
    QCOMPARE(list[6]->downloadpath, QStringLiteral("/m/download/eTablet/var/music/"));
    QVERIFY(list[6]->uploadable);
    QCOMPARE(list[37]->downloadpath, QStringLiteral("/m/download/usr/local/eTablet/bin/ebookreader/"));
    QCOMPARE(list[38]->downloadpath, QStringLiteral("/m/unknown/unknown38/"));
    QCOMPARE(list[255]->downloadpath, QStringLiteral("/m/unknown/unknown255/"));

    // 37 is the highest id in the table and so the lowest bound that explore mode accepts.
    QCOMPARE(buildfolderlist(true, 37, QStringLiteral("/m")).size(), size_t(38));
}

void TestFolders::exploreModeBelowHighestIdFails_data()
{
    QTest::addColumn<int>("maxexplore");
    QTest::newRow("36") << 36;
    QTest::newRow("0") << 0;
    QTest::newRow("negative") << -1;
}

void TestFolders::exploreModeBelowHighestIdFails()
{
    QFETCH(int, maxexplore);
    QVERIFY_THROWS_EXCEPTION(FolderListError, buildfolderlist(true, maxexplore, QStringLiteral("/m")));
}

void TestFolders::folderpathbyidFallsBackToErrorPath()
{
    const TFolderList list = buildfolderlist(false, 255, QStringLiteral("/m"));
    // An unknown id gives a path outside the target instead of an exception, while findfolderitem
    // returns a null pointer that callers have to test.
    QCOMPARE(folderpathbyid(list, 99), QStringLiteral("/error/99/"));
    QCOMPARE(folderpathbyid(list, 2), QStringLiteral("/m/download/eTablet/var/photos/"));
    QVERIFY(findfolderitem(list, 99) == nullptr);
    // This compares addresses: the pointer returned is the list's own item, so it is valid only as
    // long as the list keeps that item.
    QCOMPARE(findfolderitem(list, 6), list[4].get());
}

QTEST_APPLESS_MAIN(TestFolders)
#include "tst_folders.moc"
