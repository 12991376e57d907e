// SPDX-License-Identifier: GPL-3.0-or-later
// What a mistyped option of the command line may have meant.

#include "optionsuggestion.h"

#include <QtTest>

// Checks two steps of the hint for a mistyped option: closeoptions() picks the known names that
// resemble what was written, and didyoumean() turns a list of options into a sentence. Each test
// function runs once per row of its _data function. The steps are tested apart: names go into the
// first without leading dashes, while the second gets them with their dashes on.
class TestOptionSuggestion : public QObject
{
    Q_OBJECT

private slots:
    void closeOptions_data();
    void closeOptions();
    void didYouMean_data();
    void didYouMean();
};

void TestOptionSuggestion::closeOptions_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QStringList>("meant");

    QTest::newRow("dashes left out") << "dryrun" << QStringList{QStringLiteral("dry-run")};
    QTest::newRow("dashes left out, two words") << "noupload" << QStringList{QStringLiteral("no-upload")};
    QTest::newRow("underscore and capitals") << "Dry_Run" << QStringList{QStringLiteral("dry-run")};
    QTest::newRow("one letter missing") << "verbos" << QStringList{QStringLiteral("verbose")};
    QTest::newRow("one letter too many") << "verbosee" << QStringList{QStringLiteral("verbose")};
    QTest::newRow("two letters swapped") << "uplaod" << QStringList{QStringLiteral("upload")};
    // One letter replaced (z for s) and one missing at the end make two slips, still accepted in a
    // name this long.
    QTest::newRow("two slips in a long name") << "keep-verzion" << QStringList{QStringLiteral("keep-versions")};
    QTest::newRow("a beginning") << "retry" << QStringList{QStringLiteral("retry-after")};
    // Three letters are enough to count as a beginning; "re" below, which begins report, refetch
    // and retry-after, is not.
    QTest::newRow("a short beginning") << "dat" << QStringList{QStringLiteral("dataport")};
    QTest::newRow("exact but for dashes beats beginnings") << "no-up-load" << QStringList{QStringLiteral("no-upload")};
    // Lists are compared in order, so wait has to come before watch.
    QTest::newRow("as close to two") << "wat" << QStringList{QStringLiteral("wait"), QStringLiteral("watch")};
    // One swap leads to watch, but wait is two changes away and must not be offered beside it.
    QTest::newRow("the closest wins") << "wacth" << QStringList{QStringLiteral("watch")};
    // Swapping "ia" and dropping one t gives wait.
    QTest::newRow("two slips in a short name") << "wiatt" << QStringList{QStringLiteral("wait")};
    // Dashes aside, dryrun differs from this in three letters, which is one too many.
    QTest::newRow("three slips") << "drxxxn" << QStringList();
    QTest::newRow("nothing like it") << "frobnicate" << QStringList();
    QTest::newRow("too short for a beginning") << "re" << QStringList();
    // x is itself among the known names, yet the result must be empty.
    QTest::newRow("single letters are not suggested") << "x" << QStringList();
    // An empty word is formally the beginning of every name, so it needs its own row.
    QTest::newRow("empty") << "" << QStringList();
    QTest::newRow("a long word") << QString(200, QLatin1Char('a')) << QStringList();
}

void TestOptionSuggestion::closeOptions()
{
    QFETCH(QString, written);
    QFETCH(QStringList, meant);

    // Short and long names are mixed, as are near twins such as upload and no-upload, so that a
    // match too generous shows up as an extra entry.
    const QStringList known{QStringLiteral("settings"), QStringLiteral("s"), QStringLiteral("ip"),
                            QStringLiteral("port"), QStringLiteral("dataport"), QStringLiteral("target"),
                            QStringLiteral("upload"), QStringLiteral("no-upload"), QStringLiteral("dry-run"),
                            QStringLiteral("n"), QStringLiteral("verbose"), QStringLiteral("v"),
                            QStringLiteral("keep-versions"), QStringLiteral("no-keep-versions"),
                            QStringLiteral("report"), QStringLiteral("refetch"), QStringLiteral("wait"),
                            QStringLiteral("watch"), QStringLiteral("retry-after"), QStringLiteral("x")};

    QCOMPARE(closeoptions(written, known), meant);
}

void TestOptionSuggestion::didYouMean_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("text");

    QTest::newRow("none") << QStringList() << "";
    QTest::newRow("one") << QStringList{QStringLiteral("--dry-run")} << "Did you mean --dry-run?";
    QTest::newRow("two")
        << QStringList{QStringLiteral("--wait"), QStringLiteral("--watch")} << "Did you mean --wait or --watch?";
    // Commas separate all but the last two, which are joined by "or" with no comma before it.
    QTest::newRow("three") << QStringList{QStringLiteral("--a"), QStringLiteral("--b"), QStringLiteral("--c")}
                           << "Did you mean --a, --b or --c?";
}

void TestOptionSuggestion::didYouMean()
{
    QFETCH(QStringList, options);
    QFETCH(QString, text);

    QCOMPARE(didyoumean(options), text);
}

// No application object is created, so the functions tested here must work without one.
QTEST_APPLESS_MAIN(TestOptionSuggestion)
#include "tst_optionsuggestion.moc"
