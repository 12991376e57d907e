// SPDX-License-Identifier: GPL-3.0-or-later
// The bash completion of vellumsync-cli, run by bash without bash-completion's
// helpers: the options it offers, and the values after those that take one.

#include "testfiles.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs the completion function in a real bash for a given command line and compares what it offers
// with what is expected. Both tests go through complete(), which builds the completion variables,
// calls the function and returns the offers sorted. One test takes the program's own --help as the
// reference for the option names; the other feeds a table of command lines, each completed in a
// fresh folder with known contents. Expected lists must therefore be in sorted order too.
const QString script = QStringLiteral(VELLUMSYNC_SOURCE "/cli/vellumsync-cli.bash-completion");

// What the completion offers for the words of a command line, the last one
// being completed, with dir as the working folder.
QStringList complete(const QStringList &words, const QString &dir)
{
    QProcess bash;
    bash.setWorkingDirectory(dir);
    // With bash -c the first argument after the command text becomes $0, here the script to
    // source, and the rest become "$@". For the words "--port" and "" that makes COMP_WORDS three
    // long and COMP_CWORD 2, the index of the empty last word.
    const QStringList arguments{QStringLiteral("--norc"), QStringLiteral("-c"),
                                QStringLiteral("source \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1));"
                                               " _vellumsync_cli; printf '%s\\n' \"${COMPREPLY[@]}\""),
                                script, QStringLiteral("vellumsync-cli")};
    bash.start(QStringLiteral("bash"), arguments + words);
    // The failure comes back as an offer of its own, so the comparison in the calling test fails
    // and shows what bash wrote.
    if (!bash.waitForFinished(10000) || bash.exitCode() != 0)
        return {QStringLiteral("bash failed: ") + QString::fromUtf8(bash.readAllStandardError())};
    // An empty COMPREPLY still makes printf write one newline; skipping empty parts turns that
    // into an empty list. Splitting at newlines only keeps "my mirror" one offer.
    QStringList offered = QString::fromUtf8(bash.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    offered.sort();
    return offered;
}

} // namespace

class TestCompletion : public QObject
{
    Q_OBJECT

private slots:
    void offersEveryOption();
    void values_data();
    void values();
};

void TestCompletion::offersEveryOption()
{
    QProcess cli;
    cli.start(QStringLiteral(VELLUMSYNC_CLI), {QStringLiteral("--help")});
    QVERIFY(cli.waitForFinished(10000));
    const QString help = QString::fromUtf8(cli.readAllStandardOutput());
    QStringList options;
    QStringList shortoptions;
    // A line like "  -n, --dry-run  ..." gives "-n, " as the first capture and "--dry-run" as the
    // second. Splitting the first at ", " leaves an empty part, which is skipped.
    for (const QRegularExpressionMatch &match :
         QRegularExpression(QStringLiteral("^\\s+((?:-[\\w?], )*)(--[a-z-]+)"), QRegularExpression::MultilineOption).globalMatch(help)) {
        options << match.captured(2);
        shortoptions << match.captured(1).split(QStringLiteral(", "), Qt::SkipEmptyParts);
    }
    // The exact comparison at the end thus demands that the completion does not offer "-?".
    shortoptions.removeAll(QStringLiteral("-?"));
    // Without these two checks, a help text the pattern no longer matches would leave too little
    // to compare with, and the loop over the options could pass having checked nothing.
    QVERIFY2(options.size() >= 20, qPrintable(options.join(QLatin1Char(' '))));
    QVERIFY2(shortoptions.contains(QStringLiteral("-V")) && shortoptions.contains(QStringLiteral("-n")),
             qPrintable(shortoptions.join(QLatin1Char(' '))));
    QTemporaryDir dir;

    const QStringList offered = complete({QStringLiteral("--")}, dir.path());
    const QStringList offeredafterdash = complete({QStringLiteral("-")}, dir.path());

    // The two loops check both directions: no option of the help is missing, and none is offered
    // beyond it.
    for (const QString &option : options)
        QVERIFY2(offered.contains(option), qPrintable(option));
    for (const QString &option : offered)
        QVERIFY2(options.contains(option), qPrintable(option + QStringLiteral(" is no option of --help")));
    // After a lone "-", the short options too, and nothing that --help does not name.
    QStringList every = options + shortoptions;
    every.sort();
    every.removeDuplicates();
    QCOMPARE(offeredafterdash, every);
}

void TestCompletion::values_data()
{
    // The working folder holds the folders "notes" and "my mirror", and the files
    // a.ini, b.txt and notes/c.ini.
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QStringList>("offered");

    QTest::newRow("options by their beginning")
        << QStringList{QStringLiteral("--no")}
        << QStringList{QStringLiteral("--no-keep-versions"), QStringLiteral("--no-upload")};
    // Only one of the expected offers is named here; values() treats this row by its tag and does
    // not compare the whole list.
    QTest::newRow("an empty word: options")
        << QStringList{QStringLiteral("")} << QStringList{QStringLiteral("--watch")};
    // b.txt is left out, while folders stay in because settings files may lie below them.
    QTest::newRow("settings files and folders")
        << QStringList{QStringLiteral("--settings"), QStringLiteral("")}
        << QStringList{QStringLiteral("a.ini"), QStringLiteral("my mirror"), QStringLiteral("notes")};
    QTest::newRow("settings files, short option")
        << QStringList{QStringLiteral("-s"), QStringLiteral("a")} << QStringList{QStringLiteral("a.ini")};
    QTest::newRow("settings files in a folder") << QStringList{QStringLiteral("--settings"), QStringLiteral("notes/")}
                                                << QStringList{QStringLiteral("notes/c.ini")};
    QTest::newRow("folders for the target") << QStringList{QStringLiteral("--target"), QStringLiteral("")}
                                            << QStringList{QStringLiteral("my mirror"), QStringLiteral("notes")};
    // Bash splits a word at "=" by default, so --target=m arrives as three words. Only the value
    // is being completed, and the offer is the bare folder name.
    QTest::newRow("folders after =")
        << QStringList{QStringLiteral("--target"), QStringLiteral("="), QStringLiteral("m")}
        << QStringList{QStringLiteral("my mirror")};
    QTest::newRow("folders after = alone")
        << QStringList{QStringLiteral("--target"), QStringLiteral("="), QStringLiteral("")}
        << QStringList{QStringLiteral("my mirror"), QStringLiteral("notes")};
    // When "=" does not split the word, the offer replaces all of it and has to repeat
    // "--target=".
    QTest::newRow("= kept in one word")
        << QStringList{QStringLiteral("--target=n")} << QStringList{QStringLiteral("--target=notes")};
    QTest::newRow("any file or - for the report")
        << QStringList{QStringLiteral("--report"), QStringLiteral("")}
        << QStringList{QStringLiteral("-"), QStringLiteral("a.ini"), QStringLiteral("b.txt"),
                       QStringLiteral("my mirror"), QStringLiteral("notes")};
    QTest::newRow("no guesses for a port")
        << QStringList{QStringLiteral("--port"), QStringLiteral("")} << QStringList();
    QTest::newRow("none for a pattern")
        << QStringList{QStringLiteral("--refetch"), QStringLiteral("")} << QStringList();
    QTest::newRow("none after --wait=")
        << QStringList{QStringLiteral("--wait"), QStringLiteral("="), QStringLiteral("")} << QStringList();
    // A value for --wait comes only after "=", so the next word is an option again, unlike after
    // --port.
    QTest::newRow("options after --wait") << QStringList{QStringLiteral("--wait"), QStringLiteral("--wa")}
                                          << QStringList{QStringLiteral("--wait"), QStringLiteral("--watch")};
    // 20000 is used up as the value of --port, so the word after it is completed as an option.
    QTest::newRow("options after a value")
        << QStringList{QStringLiteral("--port"), QStringLiteral("20000"), QStringLiteral("--dry")}
        << QStringList{QStringLiteral("--dry-run")};
}

void TestCompletion::values()
{
    QFETCH(QStringList, words);
    QFETCH(QStringList, offered);

    // Each row gets its own folder, removed when the function returns, so no row sees files of
    // another.
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("notes")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("my mirror")));
    for (const char *file : {"a.ini", "b.txt", "notes/c.ini"})
        QVERIFY(writefile(dir.filePath(QLatin1String(file)), "x\n"));

    const QStringList result = complete(words, dir.path());

    // The QByteArray makes this a comparison of text, not of pointers. The tag must match the
    // row's name in values_data(): under another name the row would be compared exactly, and the
    // many options offered would not equal the single one listed.
    if (QTest::currentDataTag() == QByteArray("an empty word: options"))
        QVERIFY2(result.contains(offered.first()) && result.size() > 20, qPrintable(result.join(QLatin1Char('|'))));
    else
        QCOMPARE(result, offered);
}

QTEST_GUILESS_MAIN(TestCompletion)
#include "tst_completion.moc"
