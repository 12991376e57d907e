#include "desktopfolder.h"
#include "settingsfile.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The file's non-blank lines, as written.
QList<QByteArray> filelines(const QString &path)
{
    QList<QByteArray> lines;
    for (const QByteArray &line : readfile(path).split('\n')) {
        if (!line.trimmed().isEmpty())
            lines.append(line);
    }
    return lines;
}

QVariant field(const MirrorSettings &settings, const QString &name)
{
    if (name == QLatin1String("address"))
        return settings.address;
    if (name == QLatin1String("commandPort"))
        return settings.commandPort;
    if (name == QLatin1String("dataPort"))
        return settings.dataPort;
    if (name == QLatin1String("targetFolder"))
        return settings.targetFolder;
    if (name == QLatin1String("upload"))
        return settings.upload;
    if (name == QLatin1String("explore"))
        return settings.explore;
    if (name == QLatin1String("debug"))
        return settings.debug;
    if (name == QLatin1String("maxexplore"))
        return settings.maxexplore;
    if (name == QLatin1String("inactivity"))
        return settings.inactivity;
    return {};
}

MirrorSettings samplesettings(const QString &target)
{
    MirrorSettings settings;
    settings.address = QStringLiteral("127.0.0.1");
    settings.commandPort = QStringLiteral("40000");
    settings.dataPort = QStringLiteral("40001");
    settings.targetFolder = target;
    settings.upload = true;
    settings.explore = false;
    settings.debug = true;
    return settings;
}

} // namespace

class TestSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstStartGivesDefaults();
    void savedValuesReadBack();
    void saveWritesKeysInOrder();
    void limitsAreReadButNeverWritten();
    void handEditedValues_data();
    void handEditedValues();
    void foreignContentSurvivesSave();
    void commentsSurviveRepeatedSaves_data();
    void commentsSurviveRepeatedSaves();
    void longTextIsCut();
    void lineBreaksDoNotSplitValues();
    void failedWriteIsReported_data();
    void failedWriteIsReported();
    void unreadableFileIsAnError_data();
    void unreadableFileIsAnError();
    void saveCreatesMissingConfigFolder();
    void fileBelongsToExecutable_data();
    void fileBelongsToExecutable();
};

void TestSettingsFile::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Vellumsync"));
    QStandardPaths::setTestModeEnabled(true);
}

void TestSettingsFile::firstStartGivesDefaults()
{
    QTemporaryDir dir;
    const MirrorSettings settings = loadsettings(dir.filePath(QStringLiteral("vellumsync.ini"))).settings;

    QCOMPARE(settings.address, QStringLiteral("169.254.2.1"));
    QCOMPARE(settings.commandPort, QStringLiteral("20000"));
    QCOMPARE(settings.dataPort, QStringLiteral("20001"));
    QCOMPARE(settings.targetFolder, getdesktopfolder() + QStringLiteral("/ea800 mirror/"));
    QVERIFY(settings.targetFolder.endsWith(QStringLiteral("/ea800 mirror/")));
    QVERIFY(!settings.upload);
    QVERIFY(!settings.explore);
    QVERIFY(!settings.debug);
    QCOMPARE(settings.maxexplore, QStringLiteral("255"));
    QCOMPARE(settings.inactivity, QStringLiteral("60"));
    QCOMPARE(settings.uploadgrace, QStringLiteral("5"));
    QCOMPARE(settings.maxlisting, QStringLiteral("32"));
    QVERIFY(settings.keepversions);
    QCOMPARE(settings.pruneversions, QStringLiteral("0"));
    QCOMPARE(loadsettings(dir.filePath(QStringLiteral("vellumsync.ini"))).error, QString());
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("vellumsync.ini"))));
}

void TestSettingsFile::savedValuesReadBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vellumsync.ini"));
    MirrorSettings saved = samplesettings(QStringLiteral("/data/mirror, with comma\\and backslash/"));
    saved.address = QStringLiteral("Grüße-host");

    QCOMPARE(savesettings(path, saved), QString());
    MirrorSettings read = loadsettings(path).settings;

    for (const char *name : {"address", "commandPort", "dataPort", "targetFolder", "upload", "explore", "debug"})
        QCOMPARE(field(read, QLatin1String(name)), field(saved, QLatin1String(name)));

    saved.upload = false;
    saved.explore = true;
    saved.debug = false;
    QCOMPARE(savesettings(path, saved), QString());
    read = loadsettings(path).settings;
    QCOMPARE(read.upload, false);
    QCOMPARE(read.explore, true);
    QCOMPARE(read.debug, false);
}

void TestSettingsFile::saveWritesKeysInOrder()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vellumsync.ini"));

    QCOMPARE(savesettings(path, samplesettings(QStringLiteral("/tmp/target/"))), QString());

    const QList<QByteArray> expected = {
        "[net]", "IP=127.0.0.1", "comport=40000", "dataport=40001",
        "[upload]", "upload=1",
        "[folder]", "folder=/tmp/target/",
        "[debug]", "explore=0", "doit=1",
    };
    QCOMPARE(filelines(path), expected);
    QVERIFY(!readfile(path).startsWith("\xEF\xBB\xBF"));
}

void TestSettingsFile::limitsAreReadButNeverWritten()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vellumsync.ini"));

    // Not present: not added by a save.
    QCOMPARE(savesettings(path, samplesettings(dir.path())), QString());
    QVERIFY(!readfile(path).contains("maxexplore"));
    QVERIFY(!readfile(path).contains("inactivity"));

    // Put there by hand: kept as written and read.
    QVERIFY(writefile(path, "[debug]\nmaxexplore=0x20\ninactivity=5\ndoit=1\n"));
    MirrorSettings settings = loadsettings(path).settings;
    QCOMPARE(settings.maxexplore, QStringLiteral("0x20"));
    QCOMPARE(settings.inactivity, QStringLiteral("5"));
    settings.maxexplore = QStringLiteral("7");
    settings.inactivity = QStringLiteral("9");
    QCOMPARE(savesettings(path, settings), QString());
    QVERIFY(readfile(path).contains("maxexplore=0x20\n"));
    QVERIFY(readfile(path).contains("inactivity=5\n"));
    QCOMPARE(loadsettings(path).settings.maxexplore, QStringLiteral("0x20"));

    // The [mirror] keys the same way: a save neither adds nor changes them.
    QVERIFY(writefile(path, "[mirror]\nkeepversions=0\npruneversions=3\n"));
    settings = loadsettings(path).settings;
    QVERIFY(!settings.keepversions);
    QCOMPARE(settings.pruneversions, QStringLiteral("3"));
    settings.keepversions = true;
    settings.pruneversions = QStringLiteral("9");
    QCOMPARE(savesettings(path, settings), QString());
    QVERIFY(readfile(path).contains("[mirror]\nkeepversions=0\npruneversions=3\n"));
    QVERIFY(writefile(path, ""));
    QCOMPARE(savesettings(path, settings), QString());
    QVERIFY(!readfile(path).contains("[mirror]"));
    QVERIFY(!readfile(path).contains("versions"));
}

void TestSettingsFile::handEditedValues_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("comma in address") << QByteArray("[net]\nIP=127.0.0.1,localhost\n")
                                      << "address" << QVariant(QStringLiteral("127.0.0.1,localhost"));
    QTest::newRow("backslashes in folder") << QByteArray("[folder]\nfolder=C:\\mirror\\ea800\\\n")
                                           << "targetFolder" << QVariant(QStringLiteral("C:\\mirror\\ea800\\"));
    QTest::newRow("quotes kept") << QByteArray("[folder]\nfolder=\"/a b/\"\n")
                                 << "targetFolder" << QVariant(QStringLiteral("\"/a b/\""));
    QTest::newRow("semicolon inside value") << QByteArray("[net]\ncomport=20000;x\n")
                                            << "commandPort" << QVariant(QStringLiteral("20000;x"));
    QTest::newRow("empty address stays empty") << QByteArray("[net]\nIP=\n")
                                               << "address" << QVariant(QString());
    QTest::newRow("port stays text") << QByteArray("[net]\ndataport=0x4e21\n")
                                     << "dataPort" << QVariant(QStringLiteral("0x4e21"));
    QTest::newRow("sections and keys ignore case") << QByteArray("[NET]\nip=127.0.0.2\n")
                                                   << "address" << QVariant(QStringLiteral("127.0.0.2"));
    QTest::newRow("UTF-8 folder") << QByteArray("[folder]\nfolder=/home/jürgen/Spiegel/\n")
                                  << "targetFolder" << QVariant(QStringLiteral("/home/jürgen/Spiegel/"));
    QTest::newRow("limit kept as written") << QByteArray("[debug]\nmaxexplore=0x10\n") << "maxexplore" << QVariant(QStringLiteral("0x10"));
    QTest::newRow("limit not a number kept for the check") << QByteArray("[debug]\ninactivity=soon\n") << "inactivity" << QVariant(QStringLiteral("soon"));
    QTest::newRow("boolean 1") << QByteArray("[debug]\ndoit=1\n") << "debug" << QVariant(true);
    QTest::newRow("boolean 0") << QByteArray("[debug]\ndoit=0\n") << "debug" << QVariant(false);
    QTest::newRow("boolean any non-zero") << QByteArray("[debug]\nexplore=-3\n") << "explore" << QVariant(true);
    QTest::newRow("boolean hex") << QByteArray("[upload]\nupload=0x1\n") << "upload" << QVariant(true);
    QTest::newRow("boolean true reads as default") << QByteArray("[debug]\ndoit=true\n") << "debug" << QVariant(false);
    QTest::newRow("boolean in wrong section") << QByteArray("[net]\ndoit=1\n") << "debug" << QVariant(false);
}

void TestSettingsFile::handEditedValues()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, name);
    QFETCH(QVariant, expected);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vellumsync.ini"));
    QVERIFY(writefile(path, content));

    QCOMPARE(field(loadsettings(path).settings, name), expected);
}

void TestSettingsFile::foreignContentSurvivesSave()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vellumsync.ini"));
    QVERIFY(writefile(path, "; written by hand\n"
                            "[net]\n"
                            "; the device's link-local address\n"
                            "IP=127.0.0.1\n"
                            "proxy=none\n"
                            "[colours]\n"
                            "background=#ffffff\n"
                            "[debug]\n"
                            "maxexplore=64\n"));

    QCOMPARE(savesettings(path, samplesettings(QStringLiteral("/tmp/out/"))), QString());

    const QList<QByteArray> lines = filelines(path);
    for (const char *kept : {"; written by hand", "; the device's link-local address", "proxy=none",
                                   "[colours]", "background=#ffffff", "maxexplore=64"})
        QVERIFY2(lines.contains(QByteArray(kept)), kept);
    QVERIFY(lines.contains("dataport=40001"));
    QVERIFY(lines.contains("folder=/tmp/out/"));
    // The key already present is updated in place, not added twice.
    QCOMPARE(lines.count("IP=127.0.0.1"), 1);
    QVERIFY(lines.indexOf("; the device's link-local address") == lines.indexOf("IP=127.0.0.1") - 1);
    QCOMPARE(loadsettings(path).settings.maxexplore, QStringLiteral("64"));
}

void TestSettingsFile::commentsSurviveRepeatedSaves_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<QByteArray>>("comments");

    QTest::newRow("after the last key") << QByteArray("[net]\nIP=127.0.0.1\n; end of file\n\n# really\n")
                                        << QList<QByteArray>{"; end of file", "# really"};
    QTest::newRow("after an empty section") << QByteArray("[net]\nIP=127.0.0.1\n[later]\n; nothing yet\n")
                                            << QList<QByteArray>{"[later]", "; nothing yet"};
    QTest::newRow("only comments") << QByteArray("; first block\n\n; second block\n")
                                   << QList<QByteArray>{"; first block", "; second block"};
    QTest::newRow("between sections") << QByteArray("[net]\nIP=127.0.0.1\n; about folder\n[folder]\nfolder=/x/\n")
                                      << QList<QByteArray>{"; about folder"};
    QTest::newRow("CR LF lines") << QByteArray("[net]\r\nIP=127.0.0.1\r\n; windows\r\n")
                                 << QList<QByteArray>{"; windows"};
}

void TestSettingsFile::commentsSurviveRepeatedSaves()
{
    QFETCH(QByteArray, content);
    QFETCH(QList<QByteArray>, comments);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vellumsync.ini"));
    QVERIFY(writefile(path, content));

    QCOMPARE(savesettings(path, samplesettings(QStringLiteral("/tmp/out/"))), QString());
    QCOMPARE(savesettings(path, samplesettings(QStringLiteral("/tmp/out/"))), QString());

    QList<QByteArray> lines = filelines(path);
    for (QByteArray &line : lines)
        line = line.trimmed();
    for (const QByteArray &comment : comments)
        QVERIFY2(lines.count(comment) == 1, (comment + " in:\n" + readfile(path)).constData());
    QCOMPARE(loadsettings(path).settings.targetFolder, QStringLiteral("/tmp/out/"));
    QCOMPARE(lines.count("[net]"), 1);
}

void TestSettingsFile::longTextIsCut()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vellumsync.ini"));
    const QString folder = QStringLiteral("/") + QString(3000, QLatin1Char('f'));
    QVERIFY(writefile(path, "[folder]\nfolder=" + folder.toUtf8() + "\n"));

    const QString read = loadsettings(path).settings.targetFolder;

    QCOMPARE(read.size(), 2047);
    QCOMPARE(read, folder.left(2047));
}

void TestSettingsFile::lineBreaksDoNotSplitValues()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vellumsync.ini"));
    MirrorSettings settings = samplesettings(QStringLiteral("/tmp/a\nb/"));
    settings.address = QStringLiteral("127.0.0.1\r\n[debug]\r\nmaxexplore=1");

    QCOMPARE(savesettings(path, settings), QString());

    const MirrorSettings read = loadsettings(path).settings;
    QCOMPARE(read.targetFolder, QStringLiteral("/tmp/a b/"));
    QCOMPARE(read.maxexplore, QStringLiteral("255"));
    QVERIFY(!filelines(path).contains("maxexplore=1"));
}

void TestSettingsFile::failedWriteIsReported_data()
{
    QTest::addColumn<QString>("relativepath");

    QTest::newRow("parent is a regular file") << QStringLiteral("plainfile/vellumsync.ini");
    QTest::newRow("path is a folder") << QStringLiteral("folder");
}

void TestSettingsFile::failedWriteIsReported()
{
    QFETCH(QString, relativepath);

    QTemporaryDir dir;
    QVERIFY(writefile(dir.filePath(QStringLiteral("plainfile")), "not a folder\n"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    const QString path = dir.filePath(relativepath);

    const QString error = savesettings(path, samplesettings(dir.path()));

    QVERIFY(!error.isEmpty());
    QVERIFY2(error.contains(path), qPrintable(error));
    QCOMPARE(readfile(dir.filePath(QStringLiteral("plainfile"))), QByteArray("not a folder\n"));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("folder"))).isDir());
}

void TestSettingsFile::unreadableFileIsAnError_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: a folder stands where the file should be
    QTest::addColumn<QString>("reason");

    QTest::newRow("a folder") << QByteArray() << "not a file";
    QTest::newRow("a line of prose") << QByteArray("[net]\nIP=127.0.0.1\nport twenty thousand\n")
                                     << "line 3 is not a [section], a key=value line or a comment: \"port twenty thousand\"";
    QTest::newRow("unclosed section") << QByteArray("[net\nIP=127.0.0.1\n") << "line 1 is not a [section]";
    QTest::newRow("value without key") << QByteArray("[net]\n=127.0.0.1\n") << "line 2 is not a [section]";
    QTest::newRow("NUL bytes") << QByteArray("[net]\nIP=1\0\0\n", 13) << "NUL bytes";
    QTest::newRow("not UTF-8") << QByteArray("[folder]\nfolder=/home/j\xfcrgen\n") << "not UTF-8";
}

void TestSettingsFile::unreadableFileIsAnError()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vellumsync.ini"));
    QVERIFY(writefileorfolder(path, content));

    const SettingsRead read = loadsettings(path);

    QVERIFY2(read.error.contains(path) && read.error.contains(reason), qPrintable(read.error));
    QCOMPARE(read.settings.commandPort, QStringLiteral("20000"));
    QCOMPARE(read.settings.address, QStringLiteral("169.254.2.1"));
    // Nor is such a file overwritten by a save.
    QVERIFY(!savesettings(path, samplesettings(dir.path())).isEmpty());
    if (!content.isEmpty())
        QCOMPARE(readfile(path), content);
}

void TestSettingsFile::saveCreatesMissingConfigFolder()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config/Vellumsync/vellumsync.ini"));

    QCOMPARE(savesettings(path, samplesettings(dir.path())), QString());

    QCOMPARE(loadsettings(path).settings.dataPort, QStringLiteral("40001"));
}

void TestSettingsFile::fileBelongsToExecutable_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<bool>("besideexecutable");
    QTest::addColumn<QString>("filename");

    QTest::newRow("plain name") << QStringLiteral("bin/vellumsync") << true << QStringLiteral("vellumsync.ini");
    QTest::newRow("extension replaced") << QStringLiteral("bin/vellumsync.exe") << true << QStringLiteral("vellumsync.ini");
    QTest::newRow("last extension only") << QStringLiteral("bin/vellum.sync.bin") << true << QStringLiteral("vellum.sync.ini");
    QTest::newRow("folder cannot hold files") << QStringLiteral("plainfile/vellumsync") << false
                                              << QStringLiteral("vellumsync.ini");
}

void TestSettingsFile::fileBelongsToExecutable()
{
    QFETCH(QString, executable);
    QFETCH(bool, besideexecutable);
    QFETCH(QString, filename);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("bin")));
    QVERIFY(writefile(dir.filePath(QStringLiteral("plainfile")), "x"));
    const QString executablepath = dir.filePath(executable);

    const QString path = settingsfilepath(executablepath);

    const QString folder = besideexecutable
        ? QFileInfo(executablepath).absolutePath()
        : QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QCOMPARE(path, folder + QLatin1Char('/') + filename);
    if (!besideexecutable)
        QVERIFY(path.contains(QStringLiteral("Vellumsync")));
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
