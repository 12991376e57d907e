// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversions.h"

#include <QTest>

#include <limits>

// Pins down how text becomes 32-bit and 64-bit integers, and how byte counts are added without
// overflow. Two tables list inputs with whether they convert and to what, and the slots sharing
// their base names run once per row. The remaining slots compare the byte and text overloads,
// check the fallback value, and push a running sum past the 64-bit limit. A failed conversion
// shows as an empty optional, so zero stays an ordinary result.
class TestConversions : public QObject
{
    Q_OBJECT

private slots:
    void strtoint_data();
    void strtoint();
    void bytesConvertLikeText();
    void defaultVariant();
    void sixtyFourBits_data();
    void sixtyFourBits();
    void byteCountsNeverWrap();
};

void TestConversions::strtoint_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("converts");
    // Rows that must not convert carry 0 here only to fill the column; it is not compared.
    QTest::addColumn<int>("value");

    QTest::newRow("plain") << "1234" << true << 1234;
    QTest::newRow("zero") << "0" << true << 0;
    QTest::newRow("leading zeros") << "007" << true << 7;
    // Blanks are skipped before the number, but one after it makes the whole text fail, as the
    // "trailing blank" row shows.
    QTest::newRow("leading blanks") << "   42" << true << 42;
    QTest::newRow("plus sign") << "+5" << true << 5;
    QTest::newRow("minus sign") << "-5" << true << -5;
    QTest::newRow("blank then sign") << "  -12" << true << -12;
    QTest::newRow("dollar hex") << "$1F" << true << 31;
    QTest::newRow("x hex") << "x10" << true << 16;
    QTest::newRow("X hex") << "X10" << true << 16;
    QTest::newRow("0x hex") << "0x10" << true << 16;
    QTest::newRow("0X hex") << "0Xff" << true << 255;
    // The sign comes before the hex prefix: $10 is 16, negated to -16.
    QTest::newRow("negative hex") << "-$10" << true << -16;
    QTest::newRow("largest") << "2147483647" << true << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
    // would give a wider type than the column's.
    QTest::newRow("smallest") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::newRow("largest hex") << "$7FFFFFFF" << true << 2147483647;

    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("only blanks") << "   " << false << 0;
    QTest::newRow("only sign") << "-" << false << 0;
    QTest::newRow("only prefix") << "$" << false << 0;
    // The leading 0 must not be accepted as a number once an x follows it; a prefix needs at least
    // one digit.
    QTest::newRow("only 0x") << "0x" << false << 0;
    QTest::newRow("trailing blank") << "12 " << false << 0;
    QTest::newRow("trailing carriage return") << "12\r" << false << 0;
    QTest::newRow("trailing letter") << "12a" << false << 0;
    QTest::newRow("two signs") << "--1" << false << 0;
    QTest::newRow("blank after sign") << "- 1" << false << 0;
    QTest::newRow("hex digit in decimal") << "1F" << false << 0;
    QTest::newRow("too large") << "2147483648" << false << 0;
    QTest::newRow("too small") << "-2147483649" << false << 0;
    // This is 2147483648, one past the largest value. It must fail instead of wrapping round to
    // the smallest negative number.
    QTest::newRow("hex too large") << "$80000000" << false << 0;
    QTest::newRow("far too large") << "99999999999999999999" << false << 0;
    QTest::newRow("decimal point") << "1.5" << false << 0;
    // A tab does not count as a leading blank.
    QTest::newRow("leading tab") << "\t1" << false << 0;
}

void TestConversions::strtoint()
{
    QFETCH(QString, text);
    QFETCH(bool, converts);
    QFETCH(int, value);

    // The :: is needed because the slot of the same name hides the free function inside this
    // class.
    const std::optional<qint32> result = ::strtoint(QStringView(text));
    QCOMPARE(result.has_value(), converts);
    // QCOMPARE leaves the function on a mismatch, so a value is sure to be present when this
    // branch reads it.
    if (converts)
        QCOMPARE(*result, value);
}

void TestConversions::bytesConvertLikeText()
{
    // The samples mix valid and invalid text, since both overloads must also agree on what fails:
    // "0-5" and "12\r" have to give an empty result from each.
    const QList<QByteArray> samples{"17", " -3", "$ff", "0x7fffffff", "12\r", "", "0-5", "2147483648"};
    for (const QByteArray &sample : samples)
        QCOMPARE(::strtoint(QByteArrayView(sample)), ::strtoint(QStringView(QString::fromLatin1(sample))));
}

void TestConversions::defaultVariant()
{
    // The fallback replaces failed conversions only. "-1" is a valid number, so it comes back as
    // -1 and not as 255.
    QCOMPARE(strtointdef(u"0x10", 255), 16);
    QCOMPARE(strtointdef(u"true", 255), 255);
    QCOMPARE(strtointdef(u"", 7), 7);
    QCOMPARE(strtointdef(u"-1", 255), -1);
}

// Sizes and lengths the device states: the same rules, over the 64-bit range.
void TestConversions::sixtyFourBits_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("converts");
    QTest::addColumn<qint64>("value");

    QTest::newRow("2 GiB") << QByteArray("2147483648") << true << 2147483648LL;
    QTest::newRow("5 GiB") << QByteArray("5368709120") << true << 5368709120LL;
    QTest::newRow("largest") << QByteArray("9223372036854775807") << true << std::numeric_limits<qint64>::max();
    QTest::newRow("smallest") << QByteArray("-9223372036854775808") << true << std::numeric_limits<qint64>::min();
    // 0x140000000 is 4 GiB plus 1 GiB, the same 5368709120 as the decimal row above.
    QTest::newRow("hex") << QByteArray("0x140000000") << true << 5368709120LL;
    QTest::newRow("leading blanks and zeros") << QByteArray("  007") << true << 7LL;
    QTest::newRow("one past the largest") << QByteArray("9223372036854775808") << false << 0LL;
    QTest::newRow("one past the smallest") << QByteArray("-9223372036854775809") << false << 0LL;
    QTest::newRow("far too large") << QByteArray("99999999999999999999999") << false << 0LL;
    // This is 2 to the power 63, one more than the largest value, so hex digits are not taken as a
    // bit pattern for a negative number.
    QTest::newRow("hex too large") << QByteArray("$8000000000000000") << false << 0LL;
    QTest::newRow("trailing carriage return") << QByteArray("100\r") << false << 0LL;
    QTest::newRow("trailing blank") << QByteArray("10 ") << false << 0LL;
    QTest::newRow("words") << QByteArray("abc") << false << 0LL;
    QTest::newRow("empty") << QByteArray() << false << 0LL;
}

void TestConversions::sixtyFourBits()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, converts);
    QFETCH(qint64, value);

    const std::optional<qint64> result = strtoint64(text);
    QCOMPARE(result.has_value(), converts);
    if (converts)
        QCOMPARE(*result, value);
    // Within 32 bits both conversions agree.
    const std::optional<qint32> narrow = ::strtoint(QByteArrayView(text));
    // The check runs one way: "  007" gives 7 from both, while 5368709120 has no 32-bit result and
    // is skipped.
    if (narrow)
        QCOMPARE(result, std::optional<qint64>(*narrow));
}

void TestConversions::byteCountsNeverWrap()
{
    // A dry run adds up what the listings say, and a device may list anything.
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    QCOMPARE(saturatingadd(2, 3), 5);
    // The first step gives 2^62. The second would reach 2^63, one past the largest value, so it
    // stops at the limit, and the third must stay there.
    qint64 total = 0;
    for (int i = 0; i < 3; ++i)
        total = saturatingadd(total, qint64(1) << 62);
    QCOMPARE(total, largest);
    QCOMPARE(saturatingadd(largest, 1), largest);
    // This sum lands exactly on the limit without passing it; the line above would pass it by one.
    QCOMPARE(saturatingadd(largest - 1, 1), largest);
    // Negative sums stop at the smallest value in the same way.
    QCOMPARE(saturatingadd(std::numeric_limits<qint64>::min(), -1), std::numeric_limits<qint64>::min());
}

QTEST_APPLESS_MAIN(TestConversions)
#include "tst_conversions.moc"
