/*
 * Checks how the program's settings file is found, read, saved and carried over from an older
 * place, working through real files in temporary folders. The path goes from settingslocation() or
 * settingsfilepath(), which pick the file, through carryoversettings(), which may fill it, to
 * loadsettings() and savesettings(). The functions that write report failure as text, so an empty
 * string means success, and loadsettings() gives such a text beside the settings. Tests that
 * depend on the user's configuration folder hold a ConfigHome, which changes process-wide
 * environment variables and Qt's test mode, so it must exist before a location is asked for.
 */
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
    // Splitting at the line feed alone leaves the carriage return of a CR LF file at the end of
    // each line, so a caller that compares such lines has to trim them first.
    for (const QByteArray &line : readfile(path).split('\n')) {
        if (!line.trimmed().isEmpty())
            lines.append(line);
    }
    return lines;
}

// Looks up a setting by its member name, so that data rows and loops can name the setting to
// compare. Text comes back as a QString and flags as a bool, and an expected value must hold the
// same type.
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
    // An unknown name gives an invalid QVariant. Two of those compare equal, so a name newly used
    // in a test needs its own branch above.
    return {};
}

// Settings whose address, ports, upload and debug differ from the defaults checked in
// firstStartGivesDefaults(), so a value that was not saved shows up when read back. The limits and
// version settings are left as MirrorSettings constructs them.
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

// The user's configuration folder in a temporary folder for as long as it
// lives: XDG_CONFIG_HOME set to it (or, with sethome, HOME to it and
// XDG_CONFIG_HOME unset), and Qt's test mode off so that both are honoured.
class ConfigHome
{
public:
    // The old values are taken in the initialiser list, before the body changes the environment.
    // With xdg false the configuration folder becomes .config below the temporary HOME, the place
    // used when XDG_CONFIG_HOME is unset.
    explicit ConfigHome(bool xdg = true)
        : oldhome(qgetenv("HOME")), oldxdg(qgetenv("XDG_CONFIG_HOME")), hadxdg(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    {
        // In test mode QStandardPaths gives its own test locations instead of following these
        // variables, so it has to be off while the object lives.
        QStandardPaths::setTestModeEnabled(false);
        if (xdg) {
            qputenv("XDG_CONFIG_HOME", folder.path().toUtf8());
            configfolder = folder.path();
        } else {
            qunsetenv("XDG_CONFIG_HOME");
            qputenv("HOME", folder.path().toUtf8());
            configfolder = folder.filePath(QStringLiteral(".config"));
        }
    }
    // Puts the environment back in the body, before the members are destroyed, so no variable
    // still points at the temporary folder when it is deleted. Test mode goes back on, as
    // initTestCase() left it, for the tests that follow.
    ~ConfigHome()
    {
        qputenv("HOME", oldhome);
        if (hadxdg)
            qputenv("XDG_CONFIG_HOME", oldxdg);
        else
            qunsetenv("XDG_CONFIG_HOME");
        QStandardPaths::setTestModeEnabled(true);
    }
    // A copy would restore the environment a second time, at a moment when another ConfigHome
    // might be in force.
    ConfigHome(const ConfigHome &) = delete;
    ConfigHome &operator=(const ConfigHome &) = delete;

    // Where an installed program keeps the file of that name.
    QString userfile(const QString &filename = QStringLiteral("vellumsync.ini")) const
    {
        return configfolder + QStringLiteral("/Vellumsync/") + filename;
    }

    // Public so that a test can build an expected path from it, or put something in the way inside
    // it, without going through userfile().
    QTemporaryDir folder;

private:
    QByteArray oldhome;
    QByteArray oldxdg;
    // qgetenv() gives an empty array both for an unset variable and for an empty one. This flag
    // keeps them apart, so that an unset XDG_CONFIG_HOME is unset again and not left behind as an
    // empty value.
    bool hadxdg;
    QString configfolder;
};

// The folder of an installed program, or with the marker of a build tree.
QString programfolder(const QTemporaryDir &dir, bool buildtree)
{
    // Makes a bin folder inside dir and gives its path, or an empty string when the folder or the
    // marker can't be written. No executable is put there: the tests pass a path to one that does
    // not exist, and the marker beside it is the one difference between the two kinds of folder.
    const QString folder = dir.filePath(QStringLiteral("bin"));
    if (!QDir().mkpath(folder))
        return {};
    // The marker macro is a string literal, joined to the slash by the compiler, so it has to stay
    // a literal and not become a variable.
    if (buildtree && !writefile(folder + QStringLiteral("/" VELLUMSYNC_BUILD_TREE_MARKER), "build tree\n"))
        return {};
    return folder;
}

// A file with comments at its start and end and a section the program does not know. A carry-over
// that parsed the file and wrote it anew would be likely to change some of these bytes, which a
// comparison of the whole content then shows.
const QByteArray handwritten = "; written by hand\n[net]\nIP=127.0.0.1\ncomport=40000\n[folder]\nfolder=/data/ea800\n"
                               "[mine]\nkept=yes\n; the end\n";

} // namespace

// Qt Test runs the private slots in the order declared here, with initTestCase() before them all.
// A slot ending in _data fills the table for the test of the same name, which then runs once per
// row and fetches the columns by name and type.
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
    void installedOrBuildTree_data();
    void installedOrBuildTree();
    void configFolderFollowsTheEnvironment_data();
    void configFolderFollowsTheEnvironment();
    void oldFileIsCarriedOverOnce();
    void carryOverNeverReplacesWhatIsThere_data();
    void carryOverNeverReplacesWhatIsThere();
    void failedCarryOverWritesNothing_data();
    void failedCarryOverWritesNothing();
};

// The application name is the folder name that ConfigHome::userfile() expects below the
// configuration folder, so the two must change together. Test mode keeps tests without a
// ConfigHome away from the real user's configuration.
void TestSettingsFile::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Vellumsync"));
    QStandardPaths::setTestModeEnabled(true);
}

// Loads from a path where nothing exists. A missing file is a normal first start: it gives the
// defaults with an empty error, unlike the files in unreadableFileIsAnError().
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
    // Ports and limits are held as text, not as numbers, so these are string comparisons.
    QCOMPARE(settings.maxexplore, QStringLiteral("255"));
    QCOMPARE(settings.inactivity, QStringLiteral("60"));
    QCOMPARE(settings.uploadgrace, QStringLiteral("5"));
    QCOMPARE(settings.maxlisting, QStringLiteral("32"));
    QVERIFY(settings.keepversions);
    QCOMPARE(settings.pruneversions, QStringLiteral("0"));
    QCOMPARE(loadsettings(dir.filePath(QStringLiteral("vellumsync.ini"))).error, QString());
    // Loading must not create the file. settingslocation() tells a first start by the absence of
    // the user's file, and a file written by a mere read would end that state.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("vellumsync.ini"))));
}

// Saves and loads again with characters that an INI writer might quote or escape: a comma, a
// backslash and letters outside ASCII. They have to come back unchanged.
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

    // Turns all three flags round and saves over the existing file. Each flag is thereby written
    // once as 1 and once as 0, and the second save has to replace the earlier values.
    saved.upload = false;
    saved.explore = true;
    saved.debug = false;
    QCOMPARE(savesettings(path, saved), QString());
    read = loadsettings(path).settings;
    QCOMPARE(read.upload, false);
    QCOMPARE(read.explore, true);
    QCOMPARE(read.debug, false);
}

// Compares the whole file, so an added, missing or moved line fails the test. It also fixes names
// that differ from the members: debug is stored as doit, and both explore and doit belong to
// [debug].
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
    // A byte order mark would stand in front of the first section header, so the file must begin
    // without one.
    QVERIFY(!readfile(path).startsWith("\xEF\xBB\xBF"));
}

// Settings that are meant to be edited by hand are read from the file, but a save takes no notice
// of their values in memory.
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
    // Changed in memory only. After the save the file must still say 0x20 and 5, not 7 and 9, and
    // a fresh load must give the file's text again.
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
    // Both values now differ from the file, so a save that wrote them would turn keepversions=0
    // into 1 and pruneversions=3 into 9.
    settings.keepversions = true;
    settings.pruneversions = QStringLiteral("9");
    QCOMPARE(savesettings(path, settings), QString());
    QVERIFY(readfile(path).contains("[mirror]\nkeepversions=0\npruneversions=3\n"));
    // With the file emptied there is no [mirror] section to keep. The same settings, still holding
    // true and 9, must not bring one into being.
    QVERIFY(writefile(path, ""));
    QCOMPARE(savesettings(path, settings), QString());
    QVERIFY(!readfile(path).contains("[mirror]"));
    QVERIFY(!readfile(path).contains("versions"));
}

// Each row is a complete small file, the member to look at and the value it must give. Values are
// plain text up to the end of the line: commas, backslashes, quotes and semicolons have no special
// meaning in them.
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
    // Limits are passed on as written, even when they are not numbers. Loading neither converts
    // nor rejects them.
    QTest::newRow("limit kept as written") << QByteArray("[debug]\nmaxexplore=0x10\n") << "maxexplore" << QVariant(QStringLiteral("0x10"));
    QTest::newRow("limit not a number kept for the check") << QByteArray("[debug]\ninactivity=soon\n") << "inactivity" << QVariant(QStringLiteral("soon"));
    QTest::newRow("boolean 1") << QByteArray("[debug]\ndoit=1\n") << "debug" << QVariant(true);
    QTest::newRow("boolean 0") << QByteArray("[debug]\ndoit=0\n") << "debug" << QVariant(false);
    // Flags are read as numbers and any value but zero is true, so -3 and 0x1 both switch one on.
    QTest::newRow("boolean any non-zero") << QByteArray("[debug]\nexplore=-3\n") << "explore" << QVariant(true);
    QTest::newRow("boolean hex") << QByteArray("[upload]\nupload=0x1\n") << "upload" << QVariant(true);
    // The word true is not a number, so the flag falls back to its default, which is false for
    // debug.
    QTest::newRow("boolean true reads as default") << QByteArray("[debug]\ndoit=true\n") << "debug" << QVariant(false);
    // The key doit counts in [debug] alone. Found under [net] it is a foreign key and leaves the
    // default in place.
    QTest::newRow("boolean in wrong section") << QByteArray("[net]\ndoit=1\n") << "debug" << QVariant(false);
}

// Writes the row's bytes to a new file and compares the one member named by the row.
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

// Saves into a file that already has some of the program's keys, a foreign key, a foreign section
// and comments. The missing keys are added around them, and what the program does not own stays.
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
    // The comment must still stand directly above the key it describes. A save that removed the
    // key and wrote it again at the end of its section would part them.
    QVERIFY(lines.indexOf("; the device's link-local address") == lines.indexOf("IP=127.0.0.1") - 1);
    QCOMPARE(loadsettings(path).settings.maxexplore, QStringLiteral("64"));
}

// The comments column lists the lines that must still be there once, without surrounding white
// space. The rows put them where a rewrite could easily lose them: after the last key, in a
// section without keys, in a file without sections, and just before a header.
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

    // The second save works on the output of the first, so a save that doubled or dropped a
    // comment when reading its own output is caught too.
    QCOMPARE(savesettings(path, samplesettings(QStringLiteral("/tmp/out/"))), QString());
    QCOMPARE(savesettings(path, samplesettings(QStringLiteral("/tmp/out/"))), QString());

    QList<QByteArray> lines = filelines(path);
    // Trimming takes off the carriage return that filelines() leaves on CR LF lines, so that ";
    // windows\r" matches the expected "; windows".
    for (QByteArray &line : lines)
        line = line.trimmed();
    // A count of exactly one catches a lost line as well as a doubled one.
    for (const QByteArray &comment : comments)
        QVERIFY2(lines.count(comment) == 1, (comment + " in:\n" + readfile(path)).constData());
    QCOMPARE(loadsettings(path).settings.targetFolder, QStringLiteral("/tmp/out/"));
    // Also holds for the row with comments only, where the save has to add the [net] section
    // itself, and the second save must then find it again.
    QCOMPARE(lines.count("[net]"), 1);
}

// Text longer than 2047 characters is cut on loading, without an error. The folder here is a slash
// and 3000 letters, 3001 characters in all, and the slash with the first 2046 letters remains.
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

// A value with line breaks must stay on one line of the file. Written as it is, this address would
// open a [debug] section and set maxexplore to 1 on the next load.
void TestSettingsFile::lineBreaksDoNotSplitValues()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vellumsync.ini"));
    MirrorSettings settings = samplesettings(QStringLiteral("/tmp/a\nb/"));
    settings.address = QStringLiteral("127.0.0.1\r\n[debug]\r\nmaxexplore=1");

    QCOMPARE(savesettings(path, settings), QString());

    const MirrorSettings read = loadsettings(path).settings;
    // The line feed in the folder is read back as one space, so /tmp/a\nb/ becomes /tmp/a b/.
    QCOMPARE(read.targetFolder, QStringLiteral("/tmp/a b/"));
    // The default shows that the text inside the address was not taken for a setting.
    QCOMPARE(read.maxexplore, QStringLiteral("255"));
    QVERIFY(!filelines(path).contains("maxexplore=1"));
}

// Two paths that can't be written because of what stands there: a regular file where a folder is
// needed, and a folder where the file should go. Neither relies on file permissions.
void TestSettingsFile::failedWriteIsReported_data()
{
    QTest::addColumn<QString>("relativepath");

    QTest::newRow("parent is a regular file") << QStringLiteral("plainfile/vellumsync.ini");
    QTest::newRow("path is a folder") << QStringLiteral("folder");
}

// Both obstacles are set up for each row, and the row picks the one that the path runs into.
void TestSettingsFile::failedWriteIsReported()
{
    QFETCH(QString, relativepath);

    QTemporaryDir dir;
    QVERIFY(writefile(dir.filePath(QStringLiteral("plainfile")), "not a folder\n"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    const QString path = dir.filePath(relativepath);

    const QString error = savesettings(path, samplesettings(dir.path()));

    QVERIFY(!error.isEmpty());
    // The message has to name the full path, so that the user can tell which file was meant.
    QVERIFY2(error.contains(path), qPrintable(error));
    // A failed save must not clear its way by removing or replacing what it ran into.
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
    // The length is given because QByteArray would otherwise stop at the first NUL. The 13 bytes
    // are 6 for the header line, 4 for IP=1, two NULs and the line feed.
    QTest::newRow("NUL bytes") << QByteArray("[net]\nIP=1\0\0\n", 13) << "NUL bytes";
    // The byte 0xFC does not occur in UTF-8, so the file is refused as a whole instead of being
    // read with a replaced letter.
    QTest::newRow("not UTF-8") << QByteArray("[folder]\nfolder=/home/j\xfcrgen\n") << "not UTF-8";
}

// A file that can't be understood is refused on loading and also on saving, so that a slip made
// while editing by hand does not cost the user the rest of the file.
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
    // Empty content stands for a folder, which has no bytes to compare.
    if (!content.isEmpty())
        QCOMPARE(readfile(path), content);
}

// Neither config nor Vellumsync exists below the temporary folder, so the save has to make more
// than one level.
void TestSettingsFile::saveCreatesMissingConfigFolder()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config/Vellumsync/vellumsync.ini"));

    QCOMPARE(savesettings(path, samplesettings(dir.path())), QString());

    QCOMPARE(loadsettings(path).settings.dataPort, QStringLiteral("40001"));
}

// The settings file takes its name from the executable: what follows the last dot is replaced by
// ini, or ini is added when there is no dot. So vellum.sync.bin keeps its first dot and gives
// vellum.sync.ini.
void TestSettingsFile::fileBelongsToExecutable_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("filename");

    QTest::newRow("plain name") << QStringLiteral("vellumsync") << QStringLiteral("vellumsync.ini");
    QTest::newRow("extension replaced") << QStringLiteral("vellumsync.exe") << QStringLiteral("vellumsync.ini");
    QTest::newRow("last extension only") << QStringLiteral("vellum.sync.bin") << QStringLiteral("vellum.sync.ini");
}

// Checks the name in both places, beside the executable for a build tree and in the user's folder
// for an installed program. The name must come out the same in both.
void TestSettingsFile::fileBelongsToExecutable()
{
    QFETCH(QString, executable);
    QFETCH(QString, filename);

    ConfigHome home;
    QTemporaryDir build;
    QTemporaryDir installed;
    const QString buildfolder = programfolder(build, true);
    const QString installedfolder = programfolder(installed, false);
    QVERIFY(!buildfolder.isEmpty() && !installedfolder.isEmpty());

    QCOMPARE(settingsfilepath(buildfolder + QLatin1Char('/') + executable), buildfolder + QLatin1Char('/') + filename);
    QCOMPARE(settingsfilepath(installedfolder + QLatin1Char('/') + executable), home.userfile(filename));
}

// The marker decides first: with it, a user's file elsewhere has no influence. Without it the
// user's file is used, and a file beside the executable is carried over as long as the user's file
// does not exist yet.
void TestSettingsFile::installedOrBuildTree_data()
{
    QTest::addColumn<bool>("buildtree");
    QTest::addColumn<QByteArray>("beside");   // a file beside the executable; "FOLDER": a folder there
    QTest::addColumn<bool>("userfile");       // the user's file is there already
    QTest::addColumn<bool>("inuserfolder");   // the file used is the user's, not the one beside
    QTest::addColumn<bool>("carryover");      // the one beside is to be carried over
    QTest::addColumn<QString>("reason");

    const QString buildtree = QStringLiteral("A program run from a build tree keeps its settings beside its executable.");
    const QString installed = QStringLiteral("An installed program keeps each user's settings in the user's configuration folder.");
    QTest::newRow("build tree") << true << QByteArray() << false << false << false << buildtree;
    QTest::newRow("build tree with its file") << true << handwritten << false << false << false << buildtree;
    QTest::newRow("build tree, a user's file elsewhere") << true << QByteArray() << true << false << false << buildtree;
    QTest::newRow("installed, first start") << false << QByteArray() << false << true << false << installed;
    // BESIDE stands for the path of the file beside the executable, which is known only when the
    // test has made its folder and is put in there.
    QTest::newRow("installed, a file beside") << false << handwritten << false << true << true
                                              << installed + " The values of BESIDE are carried over into it on first use.";
    QTest::newRow("installed, carried over before") << false << handwritten << true << true << false << installed;
    // A folder with the settings file's name holds no values, so there is nothing to carry over.
    QTest::newRow("installed, a folder beside") << false << QByteArray("FOLDER") << false << true << false << installed;
}

void TestSettingsFile::installedOrBuildTree()
{
    QFETCH(bool, buildtree);
    QFETCH(QByteArray, beside);
    QFETCH(bool, userfile);
    QFETCH(bool, inuserfolder);
    QFETCH(bool, carryover);
    QFETCH(QString, reason);

    // Setup: the program's folder, what lies beside it, and the user's file.
    ConfigHome home;
    QTemporaryDir dir;
    const QString folder = programfolder(dir, buildtree);
    QVERIFY(!folder.isEmpty());
    const QString besidepath = folder + QStringLiteral("/vellumsync.ini");
    if (beside == "FOLDER")
        QVERIFY(QDir(folder).mkdir(QStringLiteral("vellumsync.ini")));
    else if (!beside.isEmpty())
        QVERIFY(writefile(besidepath, beside));
    if (userfile) {
        // ConfigHome makes the temporary folder but not the Vellumsync folder in it, so that has
        // to be made before the file can be written.
        QVERIFY(QDir().mkpath(QFileInfo(home.userfile()).absolutePath()));
        QVERIFY(writefile(home.userfile(), "[net]\nIP=10.0.0.1\n"));
    }

    const SettingsLocation location = settingslocation(folder + QStringLiteral("/vellumsync"));

    QCOMPARE(location.path, inuserfolder ? home.userfile() : besidepath);
    // An empty carryfrom means that nothing is to be carried over, and carryoversettings() then
    // has nothing to do.
    QCOMPARE(location.carryfrom, carryover ? besidepath : QString());
    QCOMPARE(location.reason, reason.replace(QStringLiteral("BESIDE"), besidepath));
    // Deciding writes nothing.
    QCOMPARE(QFileInfo::exists(home.userfile()), userfile);
}

void TestSettingsFile::configFolderFollowsTheEnvironment_data()
{
    QTest::addColumn<bool>("xdg");

    QTest::newRow("XDG_CONFIG_HOME") << true;
    QTest::newRow("~/.config without XDG_CONFIG_HOME") << false;
}

// The expected paths are spelled out from the temporary folder instead of taken from userfile(),
// so they do not depend on the path that ConfigHome works out for itself.
void TestSettingsFile::configFolderFollowsTheEnvironment()
{
    QFETCH(bool, xdg);

    ConfigHome home(xdg);
    QTemporaryDir dir;
    const QString folder = programfolder(dir, false);

    const QString path = settingsfilepath(folder + QStringLiteral("/vellumsync"));

    const QString expected = xdg ? home.folder.filePath(QStringLiteral("Vellumsync/vellumsync.ini"))
                                 : home.folder.filePath(QStringLiteral(".config/Vellumsync/vellumsync.ini"));
    QCOMPARE(path, expected);
}

// Follows one user over two starts: the first copies the old file, the second finds the user's
// file and leaves the old one alone.
void TestSettingsFile::oldFileIsCarriedOverOnce()
{
    // Setup: an installed program with the file an earlier version kept beside it.
    ConfigHome home;
    QTemporaryDir dir;
    const QString folder = programfolder(dir, false);
    const QString beside = folder + QStringLiteral("/vellumsync.ini");
    QVERIFY(writefile(beside, handwritten));
    SettingsLocation location = settingslocation(folder + QStringLiteral("/vellumsync"));
    QCOMPARE(location.carryfrom, beside);

    // Action: the first start.
    QCOMPARE(carryoversettings(location), QString());

    // Verify: the user's file holds the very same bytes, comments and foreign keys
    // included; the old file stays as it was; the reason says where the values came from.
    QCOMPARE(location.path, home.userfile());
    QCOMPARE(readfile(home.userfile()), handwritten);
    QCOMPARE(readfile(beside), handwritten);
    // carryoversettings() changes the location it is given: carryfrom is emptied and the last
    // sentence of the reason goes from a plan to a report.
    QCOMPARE(location.carryfrom, QString());
    QVERIFY2(location.reason.endsWith(QStringLiteral(" The values of %1 were carried over into it.").arg(beside)),
             qPrintable(location.reason));
    const MirrorSettings settings = loadsettings(location.path).settings;
    QCOMPARE(settings.address, QStringLiteral("127.0.0.1"));
    QCOMPARE(settings.commandPort, QStringLiteral("40000"));
    QCOMPARE(settings.targetFolder, QStringLiteral("/data/ea800"));

    // Verify: once only. The window saves its own values; the old file, changed
    // again, is carried over no more.
    QCOMPARE(savesettings(location.path, samplesettings(QStringLiteral("/data/other"))), QString());
    const QByteArray saved = readfile(location.path);
    QVERIFY(writefile(beside, "[net]\nIP=10.9.9.9\n"));
    SettingsLocation later = settingslocation(folder + QStringLiteral("/vellumsync"));
    QCOMPARE(later.carryfrom, QString());
    // With an empty carryfrom the call succeeds and writes nothing, so it can be made at every
    // start without asking first.
    QCOMPARE(carryoversettings(later), QString());
    QCOMPARE(readfile(location.path), saved);
    QCOMPARE(loadsettings(later.path).settings.targetFolder, QStringLiteral("/data/other"));
}

void TestSettingsFile::carryOverNeverReplacesWhatIsThere_data()
{
    QTest::addColumn<QString>("there"); // what appears at the user's file after the decision

    QTest::newRow("a file") << "file";
    QTest::newRow("a link to nowhere") << "dangling link";
    QTest::newRow("a folder") << "folder";
}

// Between the decision and the copy something may turn up at the user's file. The copy must then
// give way, and that counts as success, not as an error.
void TestSettingsFile::carryOverNeverReplacesWhatIsThere()
{
    QFETCH(QString, there);

    // Setup: a carry-over decided, and then something put where the user's file goes,
    // as another program starting at the same time would.
    ConfigHome home;
    QTemporaryDir dir;
    const QString folder = programfolder(dir, false);
    QVERIFY(writefile(folder + QStringLiteral("/vellumsync.ini"), handwritten));
    SettingsLocation location = settingslocation(folder + QStringLiteral("/vellumsync"));
    QVERIFY(!location.carryfrom.isEmpty());
    // Deciding made no folder, so the test makes it to have a place for the file, link or folder.
    QVERIFY(QDir().mkpath(QFileInfo(home.userfile()).absolutePath()));
    // Nothing is ever put at this path by the test. A copy that opened the user's file through the
    // link would create it, which the check further down would show.
    const QString linktarget = dir.filePath(QStringLiteral("elsewhere.ini"));
    if (there == "file")
        QVERIFY(writefile(home.userfile(), "[net]\nIP=10.0.0.1\n"));
    else if (there == "dangling link")
        QVERIFY(QFile::link(linktarget, home.userfile()));
    else
        QVERIFY(QDir().mkdir(home.userfile()));

    QCOMPARE(carryoversettings(location), QString());

    // Verify: left alone, nothing written through the link, nothing left to carry over.
    QCOMPARE(location.carryfrom, QString());
    // The reason must not claim a carry-over that did not take place, whether as a plan or as a
    // report.
    QVERIFY(!location.reason.contains(QStringLiteral("carried over")));
    QVERIFY(!QFileInfo::exists(linktarget));
    if (there == "file")
        QCOMPARE(readfile(home.userfile()), QByteArray("[net]\nIP=10.0.0.1\n"));
    else if (there == "folder")
        QVERIFY(QFileInfo(home.userfile()).isDir());
    // Nor is a link at the user's file taken for a first start.
    if (there == "dangling link")
        QCOMPARE(settingslocation(folder + QStringLiteral("/vellumsync")).carryfrom, QString());
}

// The fault column names what goes wrong after the decision, and the reason is a part of the
// message that must follow.
void TestSettingsFile::failedCarryOverWritesNothing_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");

    QTest::newRow("old file gone") << "gone" << "";
    QTest::newRow("old file too large") << "large" << "it is larger than 1024 KiB, too large for a settings file";
    QTest::newRow("configuration folder under a file") << "blocked" << "could not be made";
}

void TestSettingsFile::failedCarryOverWritesNothing()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);

    // Setup: a carry-over decided, then the fault.
    ConfigHome home;
    QTemporaryDir dir;
    const QString folder = programfolder(dir, false);
    const QString beside = folder + QStringLiteral("/vellumsync.ini");
    // The padding alone is 1024 KiB, so the handwritten part in front takes the file over the
    // limit. As handwritten ends with a line feed, the semicolons form one long comment, and the
    // size is the only thing wrong with the file.
    const QByteArray old = fault == "large" ? handwritten + QByteArray(1024 * 1024, ';') : handwritten;
    QVERIFY(writefile(beside, old));
    SettingsLocation location = settingslocation(folder + QStringLiteral("/vellumsync"));
    QCOMPARE(location.carryfrom, beside);
    // Kept for comparison: after a failure the location must be as it was decided, so the
    // carry-over is still outstanding and can be tried again.
    const SettingsLocation decided = location;
    if (fault == "gone")
        QVERIFY(QFile::remove(beside));
    else if (fault == "blocked")
        QVERIFY(writefile(home.folder.filePath(QStringLiteral("Vellumsync")), "a file, not a folder\n"));

    const QString error = carryoversettings(location);

    // Verify: said with both files named; nothing written, the old file as it was.
    QVERIFY2(error.startsWith(QStringLiteral("The settings file %1 could not be carried over to %2: ").arg(beside, home.userfile())),
             qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY(!QFileInfo::exists(home.userfile()));
    QCOMPARE(location.carryfrom, decided.carryfrom);
    QCOMPARE(location.reason, decided.reason);
    // In the "gone" row the test itself removed the old file, so there is nothing to read.
    if (fault != "gone")
        QCOMPARE(readfile(beside), old);
    // Looks for leftovers, hidden ones included, such as a partly written or temporary file. In
    // the "blocked" row the path is a regular file and the list is empty as well.
    QCOMPARE(QDir(QFileInfo(home.userfile()).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
