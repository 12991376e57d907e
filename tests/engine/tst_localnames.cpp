// SPDX-License-Identifier: GPL-3.0-or-later
// Local names as bytes: every byte of a name comes back as it was, names that
// differ only in bytes that are not UTF-8 stay different, and such bytes are
// shown written out and pass the name checks.

#include "devicenames.h"
#include "localnames.h"
#include "printable.h"

#include <QTest>

class TestLocalNames : public QObject
{
    Q_OBJECT

private slots:
    void bytesComeBackAsTheyWere_data();
    void bytesComeBackAsTheyWere();
    void namesThatDifferOnlyInSuchBytesStayApart();
    void shownAndChecked_data();
    void shownAndChecked();
};

void TestLocalNames::bytesComeBackAsTheyWere_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text"); // what the name reads as, when it is all UTF-8
    QTest::addColumn<int>("escaped");  // bytes held as escapes

    QTest::newRow("plain") << QByteArray("book.pdf") << "book.pdf" << 0;
    QTest::newRow("UTF-8") << QByteArray("M\xc3\xa4rchen \xe6\x97\xa5.txt") << QStringLiteral("Märchen 日.txt") << 0;
    QTest::newRow("beyond the first plane") << QByteArray("\xf0\x9f\x93\x9a.txt") << QStringLiteral("📚.txt") << 0;
    // U+10080 is the pair D800 DC80, whose second half looks like an escaped byte.
    QTest::newRow("a pair whose second half looks like an escape") << QByteArray("\xf0\x90\x82\x80") << QString() << 0;
    QTest::newRow("Latin-1") << QByteArray("caf\xe9.txt") << QString() << 1;
    QTest::newRow("a lone continuation byte") << QByteArray("a\x80z") << QString() << 1;
    QTest::newRow("a sequence cut short") << QByteArray("a\xe6\x97") << QString() << 2;
    QTest::newRow("an overlong slash") << QByteArray("\xc0\xaf") << QString() << 2;
    QTest::newRow("an encoded surrogate") << QByteArray("\xed\xb2\x80") << QString() << 3;
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QString() << 4;
    QTest::newRow("every byte above 0x7F") << [] {
        QByteArray all;
        for (int byte = 0x80; byte <= 0xff; ++byte)
            all += char(byte);
        return all;
    }() << QString() << 128;
    QTest::newRow("escapes beside UTF-8") << QByteArray("\xff\xc3\xa9\xfe") << QString() << 2;
    // ASCII is looked for eight bytes at a time: what follows a long run of it.
    QTest::newRow("long ASCII") << QByteArray("chapter-twelve-final-draft.pdf") << "chapter-twelve-final-draft.pdf" << 0;
    QTest::newRow("UTF-8 after long ASCII") << QByteArray("chapter-twelve-M\xc3\xa4rz.pdf")
                                            << QStringLiteral("chapter-twelve-März.pdf") << 0;
    QTest::newRow("an escape after long ASCII") << QByteArray("chapter-twelve-caf\xe9.pdf") << QString() << 1;
    QTest::newRow("an escape as the last byte after long ASCII") << QByteArray("chapter-twelve-\xff") << QString() << 1;
}

void TestLocalNames::bytesComeBackAsTheyWere()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(int, escaped);

    const QString name = decodename(bytes);
    QCOMPARE(encodename(name), bytes);
    if (!text.isEmpty())
        QCOMPARE(name, text);
    int escapes = 0;
    for (qsizetype at = 0; at < name.size(); ++at)
        escapes += isescapedbyte(name, at) ? 1 : 0;
    QCOMPARE(escapes, escaped);
    // Valid UTF-8 reads as Qt reads it.
    if (escaped == 0)
        QCOMPARE(name, QString::fromUtf8(bytes));
}

void TestLocalNames::namesThatDifferOnlyInSuchBytesStayApart()
{
    // Qt makes both U+FFFD; as local names they are two files.
    QCOMPARE(QString::fromUtf8("caf\xe9"), QString::fromUtf8("caf\xe8"));
    QVERIFY(decodename("caf\xe9") != decodename("caf\xe8"));
    QVERIFY(decodename("caf\xe9") != decodename("caf\xc3\xa9"));
    QVERIFY(decodename("\xef\xbf\xbd") != decodename("\xff"));
}

void TestLocalNames::shownAndChecked_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("Latin-1") << QByteArray("caf\xe9.txt") << "caf\\xe9.txt" << "";
    QTest::newRow("a C1 control's byte alone") << QByteArray("a\x85z") << "a\\x85z" << "";
    QTest::newRow("UTF-8 and an escape") << QByteArray("\xc3\xa9\xff") << QStringLiteral("é\\xff") << "";
    // Each escaped byte is one byte of the file system's 255.
    QTest::newRow("255 bytes that are not UTF-8") << QByteArray(255, '\xff') << QString() << "";
    QTest::newRow("256 bytes that are not UTF-8") << QByteArray(256, '\xff') << QString()
                                                  << "it is longer than the file system allows";
    QTest::newRow("a control character beside an escape") << QByteArray("a\x01\xff") << "a\\x01\\xff"
                                                           << "it contains control characters";
    QTest::newRow("a parent folder beside an escape") << QByteArray("../\xff") << "../\\xff" << "it has a \"..\" component";
}

void TestLocalNames::shownAndChecked()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QFETCH(QString, refusal);

    const QString text = decodename(name);
    if (!shown.isEmpty())
        QCOMPARE(printable(text), shown);
    QCOMPARE(refusedfilename(text), refusal);
    // Shown, no escape reaches the view as a lone surrogate.
    const QString seen = printable(text, 1000);
    for (const QChar c : seen)
        QVERIFY(!c.isSurrogate());
}

QTEST_GUILESS_MAIN(TestLocalNames)
#include "tst_localnames.moc"
