// What a mistyped option of the command line may have meant.

#include "optionsuggestion.h"

#include <QtTest>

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

    QTest::newRow("dashes left out") << "dryrun" << QStringList{"dry-run"};
    QTest::newRow("dashes left out, two words") << "noupload" << QStringList{"no-upload"};
    QTest::newRow("underscore and capitals") << "Dry_Run" << QStringList{"dry-run"};
    QTest::newRow("one letter missing") << "verbos" << QStringList{"verbose"};
    QTest::newRow("one letter too many") << "verbosee" << QStringList{"verbose"};
    QTest::newRow("two letters swapped") << "uplaod" << QStringList{"upload"};
    QTest::newRow("two slips in a long name") << "keep-verzion" << QStringList{"keep-versions"};
    QTest::newRow("a beginning") << "retry" << QStringList{"retry-after"};
    QTest::newRow("a short beginning") << "dat" << QStringList{"dataport"};
    QTest::newRow("exact but for dashes beats beginnings") << "no-up-load" << QStringList{"no-upload"};
    QTest::newRow("as close to two") << "wat" << QStringList{"wait", "watch"};
    QTest::newRow("the closest wins") << "wacth" << QStringList{"watch"};
    QTest::newRow("two slips in a short name") << "wiatt" << QStringList{"wait"};
    QTest::newRow("three slips") << "drxxxn" << QStringList();
    QTest::newRow("nothing like it") << "frobnicate" << QStringList();
    QTest::newRow("too short for a beginning") << "re" << QStringList();
    QTest::newRow("single letters are not suggested") << "x" << QStringList();
    QTest::newRow("empty") << "" << QStringList();
    QTest::newRow("a long word") << QString(200, QLatin1Char('a')) << QStringList();
}

void TestOptionSuggestion::closeOptions()
{
    QFETCH(QString, written);
    QFETCH(QStringList, meant);

    const QStringList known{"settings", "s", "ip", "port", "dataport", "target", "upload", "no-upload", "dry-run",
                            "n", "verbose", "v", "keep-versions", "no-keep-versions", "report", "refetch", "wait",
                            "watch", "retry-after", "x"};

    QCOMPARE(closeoptions(written, known), meant);
}

void TestOptionSuggestion::didYouMean_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("text");

    QTest::newRow("none") << QStringList() << "";
    QTest::newRow("one") << QStringList{"--dry-run"} << "Did you mean --dry-run?";
    QTest::newRow("two") << QStringList{"--wait", "--watch"} << "Did you mean --wait or --watch?";
    QTest::newRow("three") << QStringList{"--a", "--b", "--c"} << "Did you mean --a, --b or --c?";
}

void TestOptionSuggestion::didYouMean()
{
    QFETCH(QStringList, options);
    QFETCH(QString, text);

    QCOMPARE(didyoumean(options), text);
}

QTEST_APPLESS_MAIN(TestOptionSuggestion)
#include "tst_optionsuggestion.moc"
