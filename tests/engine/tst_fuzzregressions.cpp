// SPDX-License-Identifier: GPL-3.0-or-later
// Replays the inputs kept from fuzzing (every crash or hang found, and the
// seed corpus) through the same checks the fuzz targets make, so that the
// normal suite keeps them fixed.

#include "fuzzdrivers.h"

#include <QDir>
#include <QFile>
#include <QTest>

class TestFuzzRegressions : public QObject
{
    Q_OBJECT

private slots:
    void keptInputPassesChecks_data();
    void keptInputPassesChecks();
};

void TestFuzzRegressions::keptInputPassesChecks_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("path");
    const QString root = QStringLiteral(VELLUMSYNC_FUZZ_DIR);
    int regressions = 0;
    for (const QString &kind : {QStringLiteral("regressions"), QStringLiteral("corpus")}) {
        for (const QString &target : {QStringLiteral("textlisting"), QStringLiteral("xmllisting"),
                                      QStringLiteral("commandreply")}) {
            const QDir folder(root + QLatin1Char('/') + kind + QLatin1Char('/') + target);
            for (const QString &name : folder.entryList(QDir::Files, QDir::Name)) {
                const QString row = kind + QLatin1Char('/') + target + QLatin1Char('/') + name;
                QTest::newRow(qPrintable(row)) << target << folder.filePath(name);
                regressions += kind == QLatin1String("regressions");
            }
        }
    }
    // The crashes fuzzing has found so far must stay in the replay.
    QVERIFY2(regressions > 0, qPrintable(root + QStringLiteral("/regressions holds no inputs")));
}

void TestFuzzRegressions::keptInputPassesChecks()
{
    QFETCH(QString, target);
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    const QByteArray input = file.readAll();

    QString problem;
    if (target == QLatin1String("textlisting"))
        problem = checktextlisting(input);
    else if (target == QLatin1String("xmllisting"))
        problem = checkxmllisting(input);
    else
        problem = checkcommandreply(input);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

QTEST_GUILESS_MAIN(TestFuzzRegressions)
#include "tst_fuzzregressions.moc"
