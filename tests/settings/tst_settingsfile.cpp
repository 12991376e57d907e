// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktopfolder.h"
#include "settingsfile.h"
#include "smallfilesystem.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The file's non-blank lines, as written.
QList<QByteArray> filelines(const QString &path)
{
    // Splitting at "\n" leaves the "\r" of a CR LF line at its end, and the blanks around a line
    // stay too. trimmed() serves just to find blank lines, so callers that compare with plain text
    // must trim for themselves.
    QList<QByteArray> lines;
    for (const QByteArray &line : readfile(path).split('\n')) {
        if (!line.trimmed().isEmpty())
            lines.append(line);
    }
    return lines;
}

// Looks up a setting by its member name for the table rows. uploadgrace, maxlisting and
// pruneversions are not listed; a row naming one of them would get an invalid QVariant and fail,
// so add the name here first.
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
    if (name == QLatin1String("keepversions"))
        return settings.keepversions;
    return {};
}

// The ports 40000 and 40001 differ from the defaults 20000 and 20001, so a value that was really
// read back can be told from a default. Members not set here, such as maxexplore, keep what a new
// MirrorSettings holds.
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
    // The old values are fetched in the initialiser list, before the body changes the environment.
    // Whether XDG_CONFIG_HOME was set is kept apart, because qgetenv() gives an empty array both
    // for an unset variable and for an empty one.
    explicit ConfigHome(bool xdg = true)
        : oldhome(qgetenv("HOME")), oldxdg(qgetenv("XDG_CONFIG_HOME")), hadxdg(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    {
        // In test mode QStandardPaths answers with folders of its own and disregards these
        // variables, so the mode that initTestCase() switched on has to be off while this object
        // lives.
        QStandardPaths::setTestModeEnabled(false);
        if (xdg) {
            qputenv("XDG_CONFIG_HOME", folder.path().toUtf8());
            configfolder = folder.path();
        } else {
            // With XDG_CONFIG_HOME unset the configuration folder is .config below HOME. An
            // XDG_CONFIG_HOME left from the real session would take precedence and lead out of the
            // temporary folder.
            qunsetenv("XDG_CONFIG_HOME");
            qputenv("HOME", folder.path().toUtf8());
            configfolder = folder.filePath(QStringLiteral(".config"));
        }
    }
    // Puts the environment back for the tests that follow, and switches test mode on again as
    // initTestCase() left it. It also undoes changes a test made to the two variables while the
    // object lived.
    ~ConfigHome()
    {
        qputenv("HOME", oldhome);
        if (hadxdg)
            qputenv("XDG_CONFIG_HOME", oldxdg);
        else
            qunsetenv("XDG_CONFIG_HOME");
        QStandardPaths::setTestModeEnabled(true);
    }
    // A copy would put the environment back a second time, possibly while the first object still
    // relies on it.
    ConfigHome(const ConfigHome &) = delete;
    ConfigHome &operator=(const ConfigHome &) = delete;

    // Where an installed program keeps the file of that name.
    QString userfile(const QString &filename = QStringLiteral("vellumsync.ini")) const
    {
        // The folder below the configuration folder has the name that initTestCase() sets as the
        // application name.
        return configfolder + QStringLiteral("/Vellumsync/") + filename;
    }

    // Public because configFolderFollowsTheEnvironment() builds its own XDG_CONFIG_HOME and its
    // expected paths below it. Its deletion at the end takes the user's file of the test along.
    QTemporaryDir folder;

private:
    QByteArray oldhome;
    QByteArray oldxdg;
    bool hadxdg;
    QString configfolder;
};

// The folder of an installed program, or with the marker of a build tree.
QString programfolder(const QTemporaryDir &dir, bool buildtree)
{
    // An empty string is returned when the folder or the marker could not be made. Without that, a
    // missing marker would make a build tree look like an installed program.
    const QString folder = dir.filePath(QStringLiteral("bin"));
    if (!QDir().mkpath(folder))
        return {};
    // The marker macro has to expand to a string literal, as it is joined to the "/" at compile
    // time.
    if (buildtree && !writefile(folder + QStringLiteral("/" VELLUMSYNC_BUILD_TREE_MARKER), "build tree\n"))
        return {};
    return folder;
}

const QByteArray handwritten = "; written by hand\n[net]\nIP=127.0.0.1\ncomport=40000\n[folder]\nfolder=/data/ea800\n"
                               "[mine]\nkept=yes\n; the end\n";

} // namespace

// The tests make their own temporary folders, so files do not carry over from one to another. What
// they share is the process: the application name, the test mode and the environment, and
// ConfigHome restores the latter two.
class TestSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstStartGivesDefaults();
    void savedValuesReadBack();
    void saveWritesKeysInOrder();
    void limitsAreReadButNeverWritten();
    void versionKeysWrittenWhenAsked();
    void handEditedValues_data();
    void handEditedValues();
    void foreignContentSurvivesSave();
    void commentsSurviveRepeatedSaves_data();
    void commentsSurviveRepeatedSaves();
    void longValuesAreReadWhole();
    void booleansReadOrRefused_data();
    void booleansReadOrRefused();
    void saveKeepsTheFileAsWritten_data();
    void saveKeepsTheFileAsWritten();
    void linkedSettingsFile_data();
    void linkedSettingsFile();
    void fullDiskKeepsTheFile();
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
    void fileBesideIsReadEveryTime();
};

// Qt Test calls this once before the other slots. The application name must be set by then, and
// test mode keeps the standard locations away from the real user's folders.
void TestSettingsFile::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Vellumsync"));
    QStandardPaths::setTestModeEnabled(true);
}

// A file that is not there is no error: the defaults come back and the error stays empty. The last
// check shows that reading does not create the file either.
void TestSettingsFile::firstStartGivesDefaults()
{
    QTemporaryDir dir;
    const MirrorSettings settings = loadsettings(dir.filePath(QStringLiteral("vellumsync.ini"))).settings;

    QCOMPARE(settings.address, QStringLiteral("169.254.2.1"));
    QCOMPARE(settings.commandPort, QStringLiteral("20000"));
    QCOMPARE(settings.dataPort, QStringLiteral("20001"));
    QCOMPARE(settings.targetFolder, getdesktopfolder() + QStringLiteral("/ea800 mirror/"));
    // Looks at the ending by itself, because the comparison before it uses getdesktopfolder() on
    // the expected side.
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

// The values hold characters that an INI reader may treat as special, a comma and a backslash, and
// an address with letters outside ASCII, so text must survive both quoting rules and encoding.
void TestSettingsFile::savedValuesReadBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vellumsync.ini"));
    MirrorSettings saved = samplesettings(QStringLiteral("/data/mirror, with comma\\and backslash/"));
    saved.address = QStringLiteral("Grüße-host");

    QCOMPARE(savesettings(path, saved), QString());
    MirrorSettings read = loadsettings(path).settings;

    // These seven are the settings a plain save writes; the limits and the version keys are left
    // out of it, as the tests further down show.
    for (const char *name : {"address", "commandPort", "dataPort", "targetFolder", "upload", "explore", "debug"})
        QCOMPARE(field(read, QLatin1String(name)), field(saved, QLatin1String(name)));

    // The second round turns all three booleans around and saves into the file that now exists. A
    // value that is stuck, or a key that is appended without effect, would show here though the
    // first round passed.
    saved.upload = false;
    saved.explore = true;
    saved.debug = false;
    QCOMPARE(savesettings(path, saved), QString());
    read = loadsettings(path).settings;
    QCOMPARE(read.upload, false);
    QCOMPARE(read.explore, true);
    QCOMPARE(read.debug, false);
}

// A save into a missing file writes a fixed order of sections and keys, with booleans as 1 and 0.
// The debug setting has the key doit. The comparison is byte for byte, so spaces around '=' would
// fail it.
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
    // A byte-order mark is kept when a file has one, as saveKeepsTheFileAsWritten() checks, but a
    // new file gets none.
    QVERIFY(!readfile(path).startsWith("\xEF\xBB\xBF"));
}

// Covers the keys a user sets by hand. A plain save neither adds them to the file nor carries a
// changed value from memory into it.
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
    // The values in memory now differ from the file on purpose. After the save the file must still
    // say 0x20 and 5, in the notation the user chose.
    settings.maxexplore = QStringLiteral("7");
    settings.inactivity = QStringLiteral("9");
    QCOMPARE(savesettings(path, settings), QString());
    QVERIFY(readfile(path).contains("maxexplore=0x20\n"));
    QVERIFY(readfile(path).contains("inactivity=5\n"));
    QCOMPARE(loadsettings(path).settings.maxexplore, QStringLiteral("0x20"));

    // The [mirror] keys the same way by default: a save neither adds nor changes them.
    QVERIFY(writefile(path, "[mirror]\nkeepversions=0\npruneversions=3\n"));
    settings = loadsettings(path).settings;
    QVERIFY(!settings.keepversions);
    QCOMPARE(settings.pruneversions, QStringLiteral("3"));
    settings.keepversions = true;
    settings.pruneversions = QStringLiteral("9");
    QCOMPARE(savesettings(path, settings), QString());
    QVERIFY(readfile(path).contains("[mirror]\nkeepversions=0\npruneversions=3\n"));
    // Now the file is empty while keepversions is true and pruneversions is 9 in memory. A save
    // that wrote either of them would have to create [mirror], so the missing section proves the
    // point.
    QVERIFY(writefile(path, ""));
    QCOMPARE(savesettings(path, settings), QString());
    QVERIFY(!readfile(path).contains("[mirror]"));
    QVERIFY(!readfile(path).contains("versions"));
}

// The third argument of savesettings() names keys to write that a plain save leaves alone. Three
// cases follow: the value equals the one in the file, it differs, and the key is missing.
void TestSettingsFile::versionKeysWrittenWhenAsked()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vellumsync.ini"));
    QVERIFY(writefile(path, "[mirror]\r\nKeepVersions = yes\r\n; how many runs\r\npruneversions=3\r\n"));
    MirrorSettings settings = loadsettings(path).settings;

    // Asked for, but as the file has them: left as written.
    QCOMPARE(savesettings(path, settings, versionkeys), QString());
    // "yes" already means true, so it is not rewritten as 1. Spelling, spaces, the comment and the
    // CR LF line ends come through unchanged.
    QCOMPARE(readfile(path), QByteArray("[mirror]\r\nKeepVersions = yes\r\n; how many runs\r\npruneversions=3\r\n"));

    // Changed: each on its own line, the rest as written.
    settings.keepversions = false;
    settings.pruneversions = QStringLiteral("12");
    QCOMPARE(savesettings(path, settings, versionkeys), QString());
    // Just the two values change. The first line keeps its capitals and its spaces around '=', the
    // comment stays between the lines, and the line ends stay CR LF.
    QCOMPARE(readfile(path), QByteArray("[mirror]\r\nKeepVersions = 0\r\n; how many runs\r\npruneversions=12\r\n"));
    settings = loadsettings(path).settings;
    QVERIFY(!settings.keepversions);
    QCOMPARE(settings.pruneversions, QStringLiteral("12"));

    // Missing: added to their section.
    QVERIFY(writefile(path, "[net]\nIP=127.0.0.1\n"));
    // Asks for pruneversions alone. keepversions is false in memory, which is not its default, and
    // still must not appear; nor may comport, which the file lacks. The new section comes after a
    // blank line.
    QCOMPARE(savesettings(path, settings, WindowKey::PruneVersions), QString());
    QCOMPARE(readfile(path), QByteArray("[net]\nIP=127.0.0.1\n\n[mirror]\npruneversions=12\n"));
}

// Values are taken literally: the text after '=' without the blanks around it, with no escapes, no
// quoting and no comments inside a line. Numbers stay text so that the later checks can show what
// the user typed.
void TestSettingsFile::handEditedValues_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("comma in address") << QByteArray("[net]\nIP=127.0.0.1,localhost\n")
                                      << "address" << QVariant(QStringLiteral("127.0.0.1,localhost"));
    // A backslash is an ordinary character, even as the last one of the line; it neither escapes
    // nor continues anything.
    QTest::newRow("backslashes in folder") << QByteArray("[folder]\nfolder=C:\\mirror\\ea800\\\n")
                                           << "targetFolder" << QVariant(QStringLiteral("C:\\mirror\\ea800\\"));
    QTest::newRow("quotes kept") << QByteArray("[folder]\nfolder=\"/a b/\"\n")
                                 << "targetFolder" << QVariant(QStringLiteral("\"/a b/\""));
    // A semicolon begins a comment at the start of a line, not within a value. "20000;x" therefore
    // stays whole and is left for the port check.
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
    // Reading does not judge numbers. The text is handed on, and the refusal with key and value
    // comes from the checks.
    QTest::newRow("limit not a number kept for the check") << QByteArray("[debug]\ninactivity=soon\n") << "inactivity" << QVariant(QStringLiteral("soon"));
    QTest::newRow("boolean 1") << QByteArray("[debug]\ndoit=1\n") << "debug" << QVariant(true);
    QTest::newRow("boolean 0") << QByteArray("[debug]\ndoit=0\n") << "debug" << QVariant(false);
    QTest::newRow("boolean any non-zero") << QByteArray("[debug]\nexplore=-3\n") << "explore" << QVariant(true);
    QTest::newRow("boolean hex") << QByteArray("[upload]\nupload=0x1\n") << "upload" << QVariant(true);
    QTest::newRow("boolean true") << QByteArray("[debug]\ndoit=true\n") << "debug" << QVariant(true);
    QTest::newRow("boolean Yes") << QByteArray("[debug]\ndoit=Yes\n") << "debug" << QVariant(true);
    QTest::newRow("boolean ON") << QByteArray("[upload]\nupload=ON\n") << "upload" << QVariant(true);
    QTest::newRow("boolean false") << QByteArray("[debug]\nexplore=false\n") << "explore" << QVariant(false);
    QTest::newRow("boolean no over a default of true") << QByteArray("[mirror]\nkeepversions=no\n") << "keepversions"
                                                       << QVariant(false);
    QTest::newRow("boolean off over a default of true") << QByteArray("[mirror]\nkeepversions = off \n")
                                                        << "keepversions" << QVariant(false);
    // Empty and refused booleans both leave keepversions at its default of true. The difference
    // shows in refusedbooleans, which booleansReadOrRefused() looks at.
    QTest::newRow("boolean empty is the default") << QByteArray("[mirror]\nkeepversions=\n") << "keepversions"
                                                  << QVariant(true);
    QTest::newRow("boolean refused keeps the default") << QByteArray("[mirror]\nkeepversions=nope\n") << "keepversions"
                                                       << QVariant(true);
    QTest::newRow("duplicate key: the last counts") << QByteArray("[net]\nIP=10.0.0.1\nip=10.0.0.2\n") << "address"
                                                    << QVariant(QStringLiteral("10.0.0.2"));
    // [net] and [Net] are one section, and the later value wins, also with another section between
    // the two.
    QTest::newRow("duplicate section: the last counts") << QByteArray("[net]\nIP=10.0.0.1\n[x]\n[Net]\nIP=10.0.0.3\n")
                                                        << "address" << QVariant(QStringLiteral("10.0.0.3"));
    QTest::newRow("byte-order mark and CR LF") << QByteArray("\xEF\xBB\xBF[net]\r\nIP=10.0.0.4\r\n") << "address"
                                               << QVariant(QStringLiteral("10.0.0.4"));
    // A CR without LF ends a line as well. Otherwise the whole content would be one line starting
    // with [net], and the address would be lost.
    QTest::newRow("lone CR ends a line") << QByteArray("[net]\rIP=10.0.0.5\r") << "address"
                                         << QVariant(QStringLiteral("10.0.0.5"));
    // doit counts in [debug] alone; the same key in another section has no effect on the setting.
    QTest::newRow("boolean in wrong section") << QByteArray("[net]\ndoit=1\n") << "debug" << QVariant(false);
}

// One field is compared per row. The read error is not looked at here; unreadableFileIsAnError()
// covers that.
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

// The file has a comment above a known key, unknown keys and a section the program does not use.
// Missing keys such as dataport must be added without losing any of it.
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
    // The comment has to stay on the line directly above the key it explains, not just somewhere
    // in the file.
    QVERIFY(lines.indexOf("; the device's link-local address") == lines.indexOf("IP=127.0.0.1") - 1);
    QCOMPARE(loadsettings(path).settings.maxexplore, QStringLiteral("64"));
}

// The rows put comments where a rewrite of the file could easily drop them: after the last key,
// below a section without keys, in a file without any section, and between two sections.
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

// Saves twice, because the second run reads what the first one wrote. A comment that moves,
// doubles or vanishes when the file is read again would show there.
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
    // Trimming removes the "\r" that filelines() leaves on the lines of the CR LF row; without it,
    // the comments would not match.
    for (QByteArray &line : lines)
        line = line.trimmed();
    for (const QByteArray &comment : comments)
        QVERIFY2(lines.count(comment) == 1, (comment + " in:\n" + readfile(path)).constData());
    QCOMPARE(loadsettings(path).settings.targetFolder, QStringLiteral("/tmp/out/"));
    // The sample settings need a [net] section, so it must be reused where the file has it and
    // added once where the file holds nothing but comments.
    QCOMPARE(lines.count("[net]"), 1);
}

void TestSettingsFile::longValuesAreReadWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vellumsync.ini"));
    // The value is 3002 characters long, which is within the 4096 the checks allow, so nothing may
    // be cut on reading or on writing.
    const QString folder = QStringLiteral("/") + QString(3000, QLatin1Char('f')) + QStringLiteral("/");
    QVERIFY(writefile(path, "[folder]\nfolder=" + folder.toUtf8() + "\n"));

    MirrorSettings settings = loadsettings(path).settings;
    QCOMPARE(settings.targetFolder, folder);

    // And written back whole.
    settings.targetFolder += QStringLiteral("sub/");
    QCOMPARE(savesettings(path, settings), QString());
    QCOMPARE(loadsettings(path).settings.targetFolder, folder + QStringLiteral("sub/"));
}

// The rows take their names from the words themselves, so the words must differ from one another.
void TestSettingsFile::booleansReadOrRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("expected"); // 1 true, 0 false, -1 refused

    // Numbers count as true when they are not zero, also when negative or hexadecimal ($10 is 16).
    // Words are matched without regard to case.
    for (const char *word : {"1", "-3", "0x1", "$10", "true", "TRUE", "True", "yes", "YES", "on", "On"})
        QTest::newRow(word) << QByteArray(word) << 1;
    for (const char *word : {"0", "00", "0x0", "false", "False", "no", "NO", "off", "OFF"})
        QTest::newRow(word) << QByteArray(word) << 0;
    // The whole text has to match: "yes please", "on;" and "0 ; off" begin with a valid word or
    // number and are still refused. The last literal is split in two because "be" are hexadecimal
    // digits too, and \xBC would swallow them.
    for (const char *word : {"maybe", "y", "n", "t", "1.0", "yes please", "on;", "0 ; off", "enabled", "\xC3\xBC" "berall"})
        QTest::newRow(word) << QByteArray(word) << -1;
}

// The same text goes into two keys with opposite defaults, doit false and keepversions true.
// Whether the text means true or false, one of them must leave its default, so a reader that
// ignores the value cannot pass.
void TestSettingsFile::booleansReadOrRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(int, expected);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vellumsync.ini"));
    QVERIFY(writefile(path, "[debug]\ndoit=" + text + "\n[mirror]\nkeepversions=" + text + "\n"));

    const SettingsRead read = loadsettings(path);

    // A refused boolean does not make the file unreadable. It is recorded with its text, and the
    // error stays empty.
    QCOMPARE(read.error, QString());
    if (expected < 0) {
        // Refused: the defaults stand until the checks name key and value.
        QVERIFY(!read.settings.debug);
        QVERIFY(read.settings.keepversions);
        QCOMPARE(read.settings.refusedbooleans.value(QStringLiteral("doit")), QString::fromUtf8(text));
        QCOMPARE(read.settings.refusedbooleans.value(QStringLiteral("keepversions")), QString::fromUtf8(text));
    } else {
        QCOMPARE(read.settings.debug, expected == 1);
        QCOMPARE(read.settings.keepversions, expected == 1);
        QVERIFY(read.settings.refusedbooleans.isEmpty());
    }
    // Asks the parsing function directly as well, so that it and the file reader agree on what is
    // refused.
    QCOMPARE(booleanvalue(QString::fromUtf8(text)).has_value(), expected >= 0);
}

// In each row the expected file is the original with the one changed value replaced, or with the
// missing lines added. The originals hold the keys a plain save writes, except where a missing key
// or section is the subject.
void TestSettingsFile::saveKeepsTheFileAsWritten_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("change"); // "field=value" of what the window changes
    QTest::addColumn<QByteArray>("after");

    // Blanks stand before the key, around '=' and after the value, in a different pattern on
    // several lines. Replacing "=20000" touches the comport line alone, since the other port is
    // 20001 and has blanks after '='.
    const QByteArray spaced = "[net]\n"
                              "IP = 127.0.0.1   \n"
                              "\tcomport   =20000\n"
                              "dataport=  20001\t\n"
                              "[upload]\nupload = 0\n"
                              "[folder]\nfolder =  /tmp/out/  \n"
                              "[debug]\nexplore=0\ndoit=0\n";
    QTest::newRow("spacing and trailing blanks") << spaced << "commandPort=40000"
                                                 << QByteArray(spaced).replace("=20000", "=40000");
    QByteArray windows = spaced;
    // The line ends are converted first and the byte-order mark is put in front afterwards. The
    // row then expects both to survive the change.
    windows.replace("\n", "\r\n").prepend("\xEF\xBB\xBF");
    QTest::newRow("byte-order mark and CR LF") << windows << "address=10.1.1.1"
                                               << QByteArray(windows).replace("127.0.0.1", "10.1.1.1");
    // IP stands twice in [net], the second time as "ip", and comport stands again in a second
    // section [NET]. As the last one counts on reading, a save must change that one; a change to
    // the first would be lost on the next read.
    const QByteArray duplicates = "[net]\nIP=10.0.0.1\ncomport=20000\nip=10.0.0.2\ndataport=20001\n"
                                  "[NET]\ncomport = 20002\n"
                                  "[upload]\nupload=0\n[folder]\nfolder=/tmp/out/\n[debug]\nexplore=0\ndoit=0\n";
    QTest::newRow("duplicate keys: the one read is the one changed")
        << duplicates << "address=10.0.0.9"
        << QByteArray(duplicates).replace("ip=10.0.0.2", "ip=10.0.0.9");
    QTest::newRow("duplicate sections: the one read is the one changed")
        << duplicates << "commandPort=30000" << QByteArray(duplicates).replace("comport = 20002", "comport = 30000");
    // FALSE, Off and yes are not how the program writes booleans. Only explore changes, so it
    // becomes 1, and the two others keep the user's words.
    const QByteArray spelled = "[net]\nIP=127.0.0.1\ncomport=20000\ndataport=20001\n[upload]\nupload=FALSE\n"
                               "[folder]\nfolder=/tmp/out/\n[debug]\nexplore=Off\ndoit=yes\n";
    QTest::newRow("booleans keep their spelling unless changed")
        << spelled << "explore=1" << QByteArray(spelled).replace("explore=Off", "explore=1");
    const QByteArray foreign = "; written by hand\n"
                               "# and kept\n"
                               "[colours]\nbackground=#ffffff\n"
                               "[debug]\ndoit=0 \nexplore=0\nmaxexplore=0x40\n"
                               "[net]\ndataport=20001\ncomport=20000\nIP=127.0.0.1\nproxy=none\n"
                               "\n; the folder\n[folder]\nfolder=/tmp/out/\n[upload]\nupload=0\n"
                               "; at the very end\n";
    QTest::newRow("comments, unknown keys and sections, order")
        << foreign << "targetFolder=/home/me/ea800 mirror/"
        << QByteArray(foreign).replace("folder=/tmp/out/", "folder=/home/me/ea800 mirror/");
    // dataport is missing, and the value set is the same as its default. It is still written,
    // directly after the last key of [net] and before the comment and the blank line, with CR LF
    // like the rest.
    const QByteArray missingkey = "[net]\r\nIP=127.0.0.1\r\ncomport=20000\r\n; ports above\r\n\r\n"
                                  "[upload]\r\nupload=0\r\n[folder]\r\nfolder=/tmp/out/\r\n"
                                  "[debug]\r\nexplore=0\r\ndoit=0\r\n";
    QTest::newRow("a missing key goes into its section")
        << missingkey << "dataPort=20001"
        << QByteArray(missingkey).replace("comport=20000\r\n", "comport=20000\r\ndataport=20001\r\n");
    // The file ends without a line end. The save has to finish that line first, then leave a blank
    // line and add [debug] with both of its keys, explore as well as the changed doit.
    const QByteArray missingsection = "[net]\r\nIP=127.0.0.1\r\ncomport=20000\r\ndataport=20001\r\n"
                                      "[upload]\r\nupload=0\r\n[folder]\r\nfolder=/tmp/out/";
    QTest::newRow("a missing section goes at the end")
        << missingsection << "debug=1" << missingsection + "\r\n\r\n[debug]\r\nexplore=0\r\ndoit=1\r\n";
    // The last line has no line end, and changing its value must not add one.
    const QByteArray unended = "[net]\nIP=127.0.0.1\ncomport=20000\ndataport=20001\n[upload]\nupload=0\n"
                               "[folder]\nfolder=/tmp/out/\n[debug]\nexplore=0\ndoit=0";
    QTest::newRow("no line end at the end") << unended << "debug=1" << QByteArray(unended).replace("doit=0", "doit=1");
    // [debug] exists but is not the last section. doit must go in below explore; at the end of the
    // file it would land in [folder] and not be read as the debug setting.
    QTest::newRow("a section in the middle of the file gets its key")
        << QByteArray("[net]\nIP=127.0.0.1\ncomport=20000\ndataport=20001\n[debug]\nexplore=0\n[upload]\nupload=0\n"
                      "[folder]\nfolder=/tmp/out/\n")
        << "debug=1"
        << QByteArray("[net]\nIP=127.0.0.1\ncomport=20000\ndataport=20001\n[debug]\nexplore=0\ndoit=1\n[upload]\n"
                      "upload=0\n[folder]\nfolder=/tmp/out/\n");
}

// Plays the part of the window: read the file, change one setting, save it. The result is compared
// as bytes with the expected file.
void TestSettingsFile::saveKeepsTheFileAsWritten()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, change);
    QFETCH(QByteArray, after);

    // Setup: the file as the user wrote it, and the window showing what it read, one value changed.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vellumsync.ini"));
    QVERIFY(writefile(path, before));
    const SettingsRead read = loadsettings(path);
    QCOMPARE(read.error, QString());
    MirrorSettings settings = read.settings;
    const QString name = change.section(QLatin1Char('='), 0, 0);
    const QString value = change.section(QLatin1Char('='), 1);
    // A name missing from this chain would change nothing, and the comparison with the expected
    // file would then fail. The booleans are true for "1" and false for other text.
    if (name == QStringLiteral("address"))
        settings.address = value;
    else if (name == QStringLiteral("commandPort"))
        settings.commandPort = value;
    else if (name == QStringLiteral("dataPort"))
        settings.dataPort = value;
    else if (name == QStringLiteral("targetFolder"))
        settings.targetFolder = value;
    else if (name == QStringLiteral("explore"))
        settings.explore = value == QStringLiteral("1");
    else if (name == QStringLiteral("debug"))
        settings.debug = value == QStringLiteral("1");

    // Action.
    QCOMPARE(savesettings(path, settings), QString());

    // Verify: that value changed on its line, every other byte as it was; it reads back.
    QCOMPARE(readfile(path), after);
    QCOMPARE(field(loadsettings(path).settings, name), field(settings, name));

    // A save with nothing changed leaves the very file alone.
    const auto inode = [&path] {
        // Zeroed first, so a failing stat() gives inode 0 and not a random number.
        struct stat status = {};
        ::stat(QFile::encodeName(path).constData(), &status);
        return status.st_ino;
    };
    const ino_t saved = inode();
    QCOMPARE(savesettings(path, loadsettings(path).settings), QString());
    QCOMPARE(readfile(path), after);
    // Equal content alone would not show that nothing was written. A save that writes a new file
    // and renames it over the old one gives it a new inode, so an equal inode means the file was
    // not replaced.
    QCOMPARE(inode(), saved);
}

// A link may lead to an existing file, to a name that does not exist yet, or back to itself. The
// last has no file to write, which the empty second column marks.
void TestSettingsFile::linkedSettingsFile_data()
{
    QTest::addColumn<QString>("linkto");    // what the settings file, a link, points at
    QTest::addColumn<QString>("landsat");   // the file that then holds the settings, or nothing

    QTest::newRow("a file elsewhere") << "elsewhere/mine.ini" << "elsewhere/mine.ini";
    QTest::newRow("nothing yet") << "elsewhere/new.ini" << "elsewhere/new.ini";
    QTest::newRow("itself") << "vellumsync.ini" << QString();
}

void TestSettingsFile::linkedSettingsFile()
{
    QFETCH(QString, linkto);
    QFETCH(QString, landsat);

    // Setup: the user keeps the settings elsewhere and links to them.
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("elsewhere")));
    const QByteArray mine = "; my settings\n[net]\nIP=127.0.0.1\n";
    QVERIFY(writefile(dir.filePath(QStringLiteral("elsewhere/mine.ini")), mine));
    const QString path = dir.filePath(QStringLiteral("vellumsync.ini"));
    // The link's text is relative, so it is resolved from the folder the link lies in, not from
    // the working directory.
    QVERIFY(QFile::link(linkto, path));

    // Action.
    const QString error = savesettings(path, samplesettings(QStringLiteral("/tmp/out/")));

    // Verify: written where the link leads; the link stays a link.
    QVERIFY(QFileInfo(path).isSymLink());
    // The link that points to itself: the message must name the path, the other file must be
    // unchanged, and the listing shows that no temporary file was left behind.
    if (landsat.isEmpty()) {
        QVERIFY2(error.contains(path), qPrintable(error));
        QCOMPARE(readfile(dir.filePath(QStringLiteral("elsewhere/mine.ini"))), mine);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList({QStringLiteral("elsewhere"), QStringLiteral("vellumsync.ini")}));
        return;
    }
    QCOMPARE(error, QString());
    const QByteArray written = readfile(dir.filePath(landsat));
    QVERIFY2(written.contains("folder=/tmp/out/\n"), written.constData());
    // Through the link to mine.ini the old comment must still head the file. For new.ini the file
    // is fresh, so the comment must be absent; both sides of the comparison are then false.
    QCOMPARE(written.startsWith("; my settings\n"), landsat.endsWith(QLatin1String("mine.ini")));
    QCOMPARE(loadsettings(path).settings.targetFolder, QStringLiteral("/tmp/out/"));
    // mine.ini is always there, and new.ini joins it in the row that creates it, hence 2 or 1. A
    // leftover temporary file, hidden or not, would raise the count.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("elsewhere")))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                 .size(),
             landsat.endsWith(QLatin1String("new.ini")) ? 2 : 1);
}

void TestSettingsFile::fullDiskKeepsTheFile()
{
    // Setup: the settings file on a small file system that is then full.
    QTemporaryDir dir;
    // Declared after dir and so destroyed before it, which matters because the file system is
    // mounted on that folder.
    SmallFileSystem disk(dir.path(), 64);
    // Where such a file system cannot be mounted, the test is skipped with the reason instead of
    // failing.
    if (!disk.mounted())
        QSKIP(disk.reason().constData());
    const QString path = dir.filePath(QStringLiteral("vellumsync.ini"));
    const QByteArray before = "; mine\n[net]\nIP=127.0.0.1\n[folder]\nfolder=/tmp/old/\n";
    // The file must be written before the disk is filled; afterwards there would be no room for
    // it.
    QVERIFY(writefile(path, before));
    QVERIFY(disk.fill());

    // Action.
    const QString error = savesettings(path, samplesettings(QStringLiteral("/tmp/new/")));

    // Verify: not written, said why, the old file whole.
    QVERIFY2(error.contains(path) && error.contains(QLatin1String("No space left on device"))
                 && error.endsWith(QLatin1String("It is left as it was.")),
             qPrintable(error));
    // A save that emptied the file before writing the new content would have lost the settings
    // here. The listing after it shows that no half-written file stays beside it.
    QCOMPARE(readfile(path), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral(".filler"), QStringLiteral("vellumsync.ini")}));
}

// A line break within a value would end its line, and the rest would be read as further lines. The
// address used here would open [debug] and set maxexplore to 1.
void TestSettingsFile::lineBreaksDoNotSplitValues()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vellumsync.ini"));
    MirrorSettings settings = samplesettings(QStringLiteral("/tmp/a\nb/"));
    settings.address = QStringLiteral("127.0.0.1\r\n[debug]\r\nmaxexplore=1");

    QCOMPARE(savesettings(path, settings), QString());

    const MirrorSettings read = loadsettings(path).settings;
    // The line break in the folder has become a blank: "/tmp/a\nb/" reads back as "/tmp/a b/".
    // maxexplore still has its default of 255, so the text from the address did not turn into a
    // key.
    QCOMPARE(read.targetFolder, QStringLiteral("/tmp/a b/"));
    QCOMPARE(read.maxexplore, QStringLiteral("255"));
    QVERIFY(!filelines(path).contains("maxexplore=1"));
}

void TestSettingsFile::failedWriteIsReported_data()
{
    QTest::addColumn<QString>("relativepath");
    QTest::addColumn<QString>("reason"); // what the message says after the path, when the row tells

    QTest::newRow("parent is a regular file") << QStringLiteral("plainfile/vellumsync.ini") << QString();
    QTest::newRow("path is a folder") << QStringLiteral("folder") << QString();
    // On POSIX systems, renaming a new file over an old one asks for write permission on the
    // folder, not on the file. So the mode of the file has to be looked at, and the message names
    // it.
    QTest::newRow("a read-only file")
        << QStringLiteral("readonly.ini")
        << QStringLiteral(" could not be written: it is read-only (mode 0444), and is not replaced. It is left as it was.");
}

void TestSettingsFile::failedWriteIsReported()
{
    QFETCH(QString, relativepath);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    // All three obstacles are set up for every row, although a row uses one of them. The checks at
    // the end can then show that a failed save left the others alone too.
    QVERIFY(writefile(dir.filePath(QStringLiteral("plainfile")), "not a folder\n"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    const QByteArray readonly = "; mine\n[folder]\nfolder=/tmp/old/\n";
    QVERIFY(writefile(dir.filePath(QStringLiteral("readonly.ini")), readonly));
    QCOMPARE(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("readonly.ini"))).constData(), 0444), 0);
    const QString path = dir.filePath(relativepath);

    const QString error = savesettings(path, samplesettings(dir.path()));

    QVERIFY(!error.isEmpty());
    QVERIFY2(error.contains(path), qPrintable(error));
    // The rows without a reason fail with a message from further down, so for them it is enough
    // that the path is named.
    if (!reason.isEmpty())
        QCOMPARE(error, QStringLiteral("The settings file %1").arg(path) + reason);
    QCOMPARE(readfile(dir.filePath(QStringLiteral("plainfile"))), QByteArray("not a folder\n"));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("folder"))).isDir());
    QCOMPARE(readfile(dir.filePath(QStringLiteral("readonly.ini"))), readonly);
    // The content alone would not show a save that made the file writable and then gave up, so the
    // mode is checked as well.
    QVERIFY(!(QFileInfo(dir.filePath(QStringLiteral("readonly.ini"))).permissions() & QFile::WriteOwner));
}

// A broken file is reported with the line or the kind of fault, counting lines from 1. Reading
// around the fault would let a later save drop what the user wrote.
void TestSettingsFile::unreadableFileIsAnError_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: a folder stands where the file should be
    QTest::addColumn<QString>("reason");

    QTest::newRow("a folder") << QByteArray() << "not a file";
    QTest::newRow("a line of prose") << QByteArray("[net]\nIP=127.0.0.1\nport twenty thousand\n")
                                     << "line 3 is not a [section], a key=value line or a comment: \"port twenty thousand\"";
    QTest::newRow("unclosed section") << QByteArray("[net\nIP=127.0.0.1\n") << "line 1 is not a [section]";
    QTest::newRow("value without key") << QByteArray("[net]\n=127.0.0.1\n") << "line 2 is not a [section]";
    // The length is given because the literal holds NUL bytes; without it the array would end at
    // the first one. It is 6 bytes for [net] and its line end, 4 for IP=1, two NULs and a line
    // end: 13.
    QTest::newRow("NUL bytes") << QByteArray("[net]\nIP=1\0\0\n", 13) << "NUL bytes";
    // \xfc is ü in Latin-1, but that byte cannot occur in UTF-8.
    QTest::newRow("not UTF-8") << QByteArray("[folder]\nfolder=/home/j\xfcrgen\n") << "not UTF-8";
    // The letters alone reach the limit of 1048576 bytes. The section line, the key and the last
    // line end put the file 17 bytes above it.
    QTest::newRow("larger than a settings file") << "[folder]\nfolder=" + QByteArray(1024 * 1024, 'f') + "\n"
                                                  << "it is larger than 1048576 bytes";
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
    // Empty content means that a folder was made, which has nothing to compare.
    if (!content.isEmpty())
        QCOMPARE(readfile(path), content);
}

// Two levels are missing here, config and Vellumsync below it, and the save has to make both.
void TestSettingsFile::saveCreatesMissingConfigFolder()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config/Vellumsync/vellumsync.ini"));

    QCOMPARE(savesettings(path, samplesettings(dir.path())), QString());

    QCOMPARE(loadsettings(path).settings.dataPort, QStringLiteral("40001"));
}

// The name of the settings file is that of the executable with its last extension replaced, so
// "vellum.sync.bin" gives "vellum.sync.ini"; a name without an extension gets one.
void TestSettingsFile::fileBelongsToExecutable_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("filename");

    QTest::newRow("plain name") << QStringLiteral("vellumsync") << QStringLiteral("vellumsync.ini");
    QTest::newRow("extension replaced") << QStringLiteral("vellumsync.exe") << QStringLiteral("vellumsync.ini");
    QTest::newRow("last extension only") << QStringLiteral("vellum.sync.bin") << QStringLiteral("vellum.sync.ini");
}

void TestSettingsFile::fileBelongsToExecutable()
{
    QFETCH(QString, executable);
    QFETCH(QString, filename);

    // Must exist before settingsfilepath() is called, since the path for the installed program
    // depends on the environment it sets.
    ConfigHome home;
    QTemporaryDir build;
    QTemporaryDir installed;
    const QString buildfolder = programfolder(build, true);
    const QString installedfolder = programfolder(installed, false);
    QVERIFY(!buildfolder.isEmpty() && !installedfolder.isEmpty());

    // The same executable name is asked for in both kinds of folder. With the marker the file lies
    // beside the program, without it in the user's configuration folder; the file name is the same
    // in both.
    QCOMPARE(settingsfilepath(buildfolder + QLatin1Char('/') + executable), buildfolder + QLatin1Char('/') + filename);
    QCOMPARE(settingsfilepath(installedfolder + QLatin1Char('/') + executable), home.userfile(filename));
}

// The order of precedence is: a build tree uses its own folder, whatever else exists; otherwise a
// file beside the executable wins; otherwise the user's folder is taken, whether or not a file is
// there yet.
void TestSettingsFile::installedOrBuildTree_data()
{
    QTest::addColumn<bool>("buildtree");
    QTest::addColumn<QByteArray>("beside");   // a file beside the executable; "FOLDER": a folder there
    QTest::addColumn<bool>("userfile");       // the user's file is there already
    QTest::addColumn<bool>("inuserfolder");   // the file used is the user's, not the one beside
    QTest::addColumn<QString>("reason");

    const QString buildtree = QStringLiteral("A program run from a build tree keeps its settings beside its executable.");
    const QString besideone = QStringLiteral("A settings file lies beside the executable, so the program uses that one.");
    // BESIDE is a placeholder. The temporary folder is not known while the table is filled, so the
    // test puts the real path in before comparing.
    const QString installed = QStringLiteral("No settings file lies beside the executable (BESIDE), so the program keeps "
                                             "its settings in the user's configuration folder.");
    QTest::newRow("build tree") << true << QByteArray() << false << false << buildtree;
    QTest::newRow("build tree with its file") << true << handwritten << false << false << buildtree;
    QTest::newRow("build tree, a user's file elsewhere") << true << QByteArray() << true << false << buildtree;
    QTest::newRow("installed, first start") << false << QByteArray() << false << true << installed;
    QTest::newRow("installed, the user's file") << false << QByteArray() << true << true << installed;
    QTest::newRow("copied, a file beside") << false << handwritten << false << false << besideone;
    QTest::newRow("copied, a file beside and the user's") << false << handwritten << true << false << besideone;
    // A folder with the name of the settings file does not count as one, so the user's file is
    // used.
    QTest::newRow("installed, a folder beside") << false << QByteArray("FOLDER") << false << true << installed;
}

// The user's file and the one beside are set up independently, which lets the rows cover the cases
// where both, one or neither exists.
void TestSettingsFile::installedOrBuildTree()
{
    QFETCH(bool, buildtree);
    QFETCH(QByteArray, beside);
    QFETCH(bool, userfile);
    QFETCH(bool, inuserfolder);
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
        QVERIFY(QDir().mkpath(QFileInfo(home.userfile()).absolutePath()));
        QVERIFY(writefile(home.userfile(), "[net]\nIP=10.0.0.1\n"));
    }

    const SettingsLocation location = settingslocation(folder + QStringLiteral("/vellumsync"));

    // The location is expected even where no file exists yet, because a first save needs to know
    // where to write.
    QCOMPARE(location.path, inuserfolder ? home.userfile() : besidepath);
    QCOMPARE(location.reason, reason.replace(QStringLiteral("BESIDE"), besidepath));
    QCOMPARE(location.error, QString());
    // Deciding writes nothing.
    QCOMPARE(QFileInfo::exists(home.userfile()), userfile);
}

// A relative XDG_CONFIG_HOME is treated as if it were unset. HOME then decides, and without HOME
// there is no folder to name, which must be an error and not a path that starts at the root.
void TestSettingsFile::configFolderFollowsTheEnvironment_data()
{
    QTest::addColumn<QString>("xdg");      // XDG_CONFIG_HOME: "ABSOLUTE" for a folder of the test's, "UNSET"
    QTest::addColumn<bool>("home");        // HOME is set
    QTest::addColumn<QString>("expected"); // below the test's folder; empty: none can be named
    QTest::addColumn<QString>("said");     // in the reason, or in the error when none can be named

    // An empty last column is contained in any text, so for such rows the reason is not examined
    // further.
    QTest::newRow("XDG_CONFIG_HOME") << "ABSOLUTE" << true << "xdg/Vellumsync/vellumsync.ini" << "";
    QTest::newRow("~/.config without XDG_CONFIG_HOME") << "UNSET" << true << ".config/Vellumsync/vellumsync.ini" << "";
    QTest::newRow("a relative XDG_CONFIG_HOME is ignored")
        << "elsewhere/config" << true << ".config/Vellumsync/vellumsync.ini"
        << "XDG_CONFIG_HOME is not an absolute path (elsewhere/config), so it is ignored.";
    QTest::newRow("XDG_CONFIG_HOME without HOME") << "ABSOLUTE" << false << "xdg/Vellumsync/vellumsync.ini" << "";
    QTest::newRow("neither HOME nor XDG_CONFIG_HOME")
        << "UNSET" << false << "" << "HOME is not set, nor XDG_CONFIG_HOME to an absolute path";
    QTest::newRow("no HOME and a relative XDG_CONFIG_HOME")
        << "config" << false << "" << "HOME is not set, nor XDG_CONFIG_HOME to an absolute path";
}

void TestSettingsFile::configFolderFollowsTheEnvironment()
{
    QFETCH(QString, xdg);
    QFETCH(bool, home);
    QFETCH(QString, expected);
    QFETCH(QString, said);

    // Starts with HOME set to the temporary folder and XDG_CONFIG_HOME unset; the lines below
    // change that as the row asks. The destructor puts the real values back, also when a check
    // fails and the function returns early.
    ConfigHome environment(false);
    const QDir folder(environment.folder.path());
    // "UNSET" needs no branch that does something, since the variable is already unset. Other text
    // is taken as the value itself, which gives the relative paths.
    if (xdg == QStringLiteral("ABSOLUTE"))
        qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("xdg")).toUtf8());
    else if (xdg != QStringLiteral("UNSET"))
        qputenv("XDG_CONFIG_HOME", xdg.toUtf8());
    if (!home)
        qunsetenv("HOME");
    QTemporaryDir dir;
    // There is no marker and no settings file in this folder, so the answer has to come from the
    // environment.
    const QString program = programfolder(dir, false) + QStringLiteral("/vellumsync");

    const SettingsLocation location = settingslocation(program);

    if (expected.isEmpty()) {
        // Refused, never guessed ("//.config/..."): the message says why and what to do.
        QCOMPARE(location.path, QString());
        QVERIFY2(location.error.startsWith(QStringLiteral("No settings file can be named: ") + said), qPrintable(location.error));
        QVERIFY2(location.error.contains(QStringLiteral("Set HOME")), qPrintable(location.error));
    } else {
        QCOMPARE(location.path, folder.filePath(expected));
        QCOMPARE(location.error, QString());
        QVERIFY2(location.reason.contains(said), qPrintable(location.reason));
    }
    // Without HOME, a file beside the program still names itself.
    QVERIFY(writefile(QFileInfo(program).absolutePath() + QStringLiteral("/vellumsync.ini"), handwritten));
    // A file beside the program is found without the environment, so this must hold for all rows,
    // also for those that were just refused.
    QCOMPARE(settingslocation(program).path, QFileInfo(program).absolutePath() + QStringLiteral("/vellumsync.ini"));
}

// The choice is made anew at each call and not remembered. The file beside the program stays in
// use after an edit, and once it is removed the next call gives the user's file.
void TestSettingsFile::fileBesideIsReadEveryTime()
{
    // Setup: a copied program with its settings beside it, and a user's file as well.
    ConfigHome home;
    QTemporaryDir dir;
    const QString folder = programfolder(dir, false);
    const QString beside = folder + QStringLiteral("/vellumsync.ini");
    QVERIFY(writefile(beside, handwritten));
    QVERIFY(QDir().mkpath(QFileInfo(home.userfile()).absolutePath()));
    QVERIFY(writefile(home.userfile(), "[net]\nIP=10.0.0.1\n"));

    // Verify: the file beside is the one read, also after it was edited, and the user's stays untouched.
    SettingsLocation location = settingslocation(folder + QStringLiteral("/vellumsync"));
    QCOMPARE(location.path, beside);
    QCOMPARE(loadsettings(location.path).settings.address, QStringLiteral("127.0.0.1"));
    QVERIFY(writefile(beside, "[net]\nIP=10.9.9.9\n"));
    location = settingslocation(folder + QStringLiteral("/vellumsync"));
    QCOMPARE(location.path, beside);
    QCOMPARE(loadsettings(location.path).settings.address, QStringLiteral("10.9.9.9"));
    QCOMPARE(readfile(home.userfile()), QByteArray("[net]\nIP=10.0.0.1\n"));

    // Verify: once it is gone, the user's file is used.
    QVERIFY(QFile::remove(beside));
    QCOMPARE(settingsfilepath(folder + QStringLiteral("/vellumsync")), home.userfile());
}

// This main makes a QCoreApplication without a GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
