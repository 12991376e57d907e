// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// What the window's program answers on its command line: the version and
// help, which need no display.
class TestWindowCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void versionIsCapitalV_data();
    void versionIsCapitalV();
    void helpNamesTheSettingsFile();
};

namespace {

struct Answer
{
    int exitcode = -1;
    QByteArray out;
    QByteArray err;
};

// The program run without a display, so that only an answer without one can pass.
Answer run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    QProcessEnvironment headless = environment;
    headless.remove(QStringLiteral("DISPLAY"));
    headless.remove(QStringLiteral("WAYLAND_DISPLAY"));
    headless.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(headless);
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

} // namespace

void TestWindowCommandLine::versionIsCapitalV_data()
{
    QTest::addColumn<QString>("option");

    QTest::newRow("-V") << "-V";
    QTest::newRow("--version") << "--version";
}

void TestWindowCommandLine::versionIsCapitalV()
{
    QFETCH(QString, option);

    const Answer answer = run(QStringLiteral(VELLUMSYNC_WINDOW), {option}, QProcessEnvironment::systemEnvironment());

    QCOMPARE(answer.exitcode, 0);
    QCOMPARE(answer.out, QByteArray("vellumsync " VELLUMSYNC_EXPECTED_VERSION "\n"));
}

void TestWindowCommandLine::helpNamesTheSettingsFile()
{
    // Setup: the window as installed (no mark of a build tree beside it), a home of its own.
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("prefix/bin/vellumsync"));
    QVERIFY(QDir().mkpath(QFileInfo(program).absolutePath()));
    QVERIFY(QFile::copy(QStringLiteral(VELLUMSYNC_WINDOW), program));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));

    const Answer answer = run(program, {QStringLiteral("--help")}, environment);

    // Verify: the file and why that one; the version option described.
    QCOMPARE(answer.exitcode, 0);
    const QString help = QString::fromUtf8(answer.out);
    QVERIFY2(help.contains(QStringLiteral("Settings file: %1\n")
                               .arg(dir.filePath(QStringLiteral("home/.config/Vellumsync/vellumsync.ini")))),
             qPrintable(help));
    QVERIFY2(help.contains(QStringLiteral("so the program keeps its settings in the user's configuration folder.")),
             qPrintable(help));
    QVERIFY2(help.contains(QStringLiteral("-V, --version")), qPrintable(help));
}

QTEST_GUILESS_MAIN(TestWindowCommandLine)
#include "tst_windowcommandline.moc"
