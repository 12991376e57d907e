// SPDX-License-Identifier: GPL-3.0-or-later
// The values a run is made of, as both front ends check them: numbers in
// range, ports, a target folder, and messages that name the key and the value.

#include "settingschecks.h"
#include "settingsfile.h"
#include "testfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A settings file of sound values with the given "section/key=value" lines laid over them.
QByteArray inicontent(const QStringList &overrides)
{
    // Keys have the form "section/key". A QMap iterates in key order, so the keys of one section
    // come out next to each other and the loop below writes that section's header once; a hash
    // would scatter them. Without overrides the result is [folder] first, then [net] with IP
    // before comport, because capitals sort before small letters.
    QMap<QString, QString> values = {
        {QStringLiteral("net/IP"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("net/comport"), QStringLiteral("20000")},
        {QStringLiteral("net/dataport"), QStringLiteral("20001")},
        {QStringLiteral("folder/folder"), QStringLiteral("/tmp/mirror/")},
    };
    // The cut is at the first '=', so a value may hold further ones. "net/comport=0" gives the key
    // "net/comport" and the value "0", which replaces 20000; a key not yet in the map is added.
    // The key must match in case too, or it would stand beside the sound value instead of
    // replacing it.
    for (const QString &line : overrides)
        values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    QByteArray content;
    QString section;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // The section name starts out empty, so the first key always differs from it and gets its
        // header before anything else is written.
        if (it.key().section(QLatin1Char('/'), 0, 0) != section) {
            section = it.key().section(QLatin1Char('/'), 0, 0);
            content += "[" + section.toUtf8() + "]\n";
        }
        // The value goes out with its blanks untouched, so " 4711 " or a folder of three blanks
        // reaches the reader just as a hand-edited file would hold it.
        content += it.key().section(QLatin1Char('/'), 1).toUtf8() + "=" + it.value().toUtf8() + "\n";
    }
    return content;
}

// A settings file with these overrides, read and made into run options as a front end does.
struct CheckedFile
{
    // Members are initialised in the order of their declaration, and the initialiser of path calls
    // dir.filePath(), so dir has to stand before path. The folder is deleted together with this
    // object.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("vellumsync.ini"));
    SettingsRead read;
    CheckedRunOptions checked;

    // The constructor does the whole run: write the file, read it, check what was read. A failed
    // write is put into read.error, which both tests compare with an empty string first, so a
    // setup problem is not mistaken for a wrong check.
    explicit CheckedFile(const QStringList &overrides)
    {
        if (!writefile(path, inicontent(overrides)))
            read.error = QStringLiteral("not written");
        else
            read = loadsettings(path);
        // The names made from the path are what the messages begin with, such as "comport in [net]
        // of" and then the path, as refusedValuesAreNamed() expects.
        checked = runoptionsfrom(read.settings, settingsfilenames(path));
    }
};

// Looks up a run option by the name a table row gives, as a QVariant so that one column can hold
// text, numbers and booleans. An unknown name gives an invalid QVariant, which equals no expected
// value, so a misspelt row fails instead of passing unnoticed.
QVariant field(const RunOptions &options, const QString &name)
{
    if (name == QLatin1String("commandport"))
        return options.commandport;
    if (name == QLatin1String("targetfolder"))
        return options.targetfolder;
    if (name == QLatin1String("maxexplore"))
        return options.maxexplore;
    // The cast fixes the type at 64 bits, the same as the LL literals in the rows, whatever
    // integer type count() returns.
    if (name == QLatin1String("inactivityms"))
        return qint64(options.inactivity.count());
    if (name == QLatin1String("uploadgracems"))
        return qint64(options.uploadgrace.count());
    if (name == QLatin1String("maxlistingbytes"))
        return options.maxlistingbytes;
    if (name == QLatin1String("keepversions"))
        return options.keepversions;
    if (name == QLatin1String("keepversionruns"))
        return options.keepversionruns;
    return {};
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data fills the table for the slot named before the suffix, which then runs once for each row.
class TestSettingsChecks : public QObject
{
    Q_OBJECT

private slots:
    void acceptedValues_data();
    void acceptedValues();
    void refusedValuesAreNamed_data();
    void refusedValuesAreNamed();
    void namesOfTheCaller();
};

// A row holds the lines laid over the sound values, the option to look at and what it must become.
// The option name has to be one that field() knows. Rows without overrides test the defaults.
void TestSettingsChecks::acceptedValues_data()
{
    QTest::addColumn<QStringList>("overrides");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("expected");

    const QString home = QDir::homePath();
    // Both prefixes, 0x and $, mark hexadecimal: 0x10 is 16 and $1f is 31.
    QTest::newRow("maxexplore hex 0x10")
        << QStringList{QStringLiteral("debug/maxexplore=0x10")} << "maxexplore" << QVariant(16);
    QTest::newRow("maxexplore hex 0X10")
        << QStringList{QStringLiteral("debug/maxexplore=0X10")} << "maxexplore" << QVariant(16);
    QTest::newRow("maxexplore hex $1f")
        << QStringList{QStringLiteral("debug/maxexplore=$1f")} << "maxexplore" << QVariant(31);
    QTest::newRow("maxexplore decimal")
        << QStringList{QStringLiteral("debug/maxexplore=40")} << "maxexplore" << QVariant(40);
    // The upper edge of the range; 65536 is in the table of refused values.
    QTest::newRow("maxexplore highest")
        << QStringList{QStringLiteral("debug/maxexplore=65535")} << "maxexplore" << QVariant(65535);
    QTest::newRow("maxexplore absent") << QStringList{} << "maxexplore" << QVariant(255);
    // With explore on, 37 is the lowest maxexplore that passes, and 20 is refused in the other
    // table. With explore off the lower limit does not apply, as the rows with 16 show.
    QTest::newRow("explore from 37")
        << QStringList{QStringLiteral("debug/explore=1"), QStringLiteral("debug/maxexplore=37")} << "maxexplore"
        << QVariant(37);
    QTest::newRow("inactivity 0 waits forever")
        << QStringList{QStringLiteral("debug/inactivity=0")} << "inactivityms" << QVariant(0LL);
    QTest::newRow("inactivity a day")
        << QStringList{QStringLiteral("debug/inactivity=86400")} << "inactivityms" << QVariant(86400000LL);
    QTest::newRow("inactivity absent") << QStringList{} << "inactivityms" << QVariant(60000LL);
    // Seconds may have a fraction, and the option holds milliseconds: 0.25 becomes 250.
    QTest::newRow("inactivity with a fraction")
        << QStringList{QStringLiteral("debug/inactivity=0.25")} << "inactivityms" << QVariant(250LL);
    QTest::newRow("upload grace in ms")
        << QStringList{QStringLiteral("debug/uploadgrace=7")} << "uploadgracems" << QVariant(7000LL);
    QTest::newRow("upload grace a day")
        << QStringList{QStringLiteral("debug/uploadgrace=86400")} << "uploadgracems" << QVariant(86400000LL);
    // The setting counts units of 1048576 bytes, so 1 becomes 1 << 20. For the highest value,
    // 4096, the product is 4294967296, which does not fit into 32 bits; hence the qint64 before
    // the shift.
    QTest::newRow("listing limit in bytes")
        << QStringList{QStringLiteral("debug/maxlisting=1")} << "maxlistingbytes" << QVariant(qint64(1) << 20);
    QTest::newRow("listing limit highest") << QStringList{QStringLiteral("debug/maxlisting=4096")} << "maxlistingbytes"
                                           << QVariant(qint64(4096) << 20);
    QTest::newRow("versions kept by default") << QStringList{} << "keepversions" << QVariant(true);
    QTest::newRow("versions not kept")
        << QStringList{QStringLiteral("mirror/keepversions=0")} << "keepversions" << QVariant(false);
    QTest::newRow("versions: true")
        << QStringList{QStringLiteral("mirror/keepversions=true")} << "keepversions" << QVariant(true);
    QTest::newRow("versions: no")
        << QStringList{QStringLiteral("mirror/keepversions=no")} << "keepversions" << QVariant(false);
    QTest::newRow("versions: Off")
        << QStringList{QStringLiteral("mirror/keepversions=Off")} << "keepversions" << QVariant(false);
    QTest::newRow("versions: FALSE")
        << QStringList{QStringLiteral("mirror/keepversions=FALSE")} << "keepversions" << QVariant(false);
    // An empty boolean falls back to its default without an error. Empty numbers differ:
    // maxexplore, pruneversions and the port are refused when empty.
    QTest::newRow("versions: empty is the default")
        << QStringList{QStringLiteral("mirror/keepversions=")} << "keepversions" << QVariant(true);
    // The slash and 4095 letters make 4096 characters, the longest value allowed. One letter more
    // is refused below.
    QTest::newRow("target of the longest length")
        << QStringList{QStringLiteral("folder/folder=/") + QString(4095, QLatin1Char('f'))} << "targetfolder"
        << QVariant(QStringLiteral("/") + QString(4095, QLatin1Char('f')));
    QTest::newRow("all version runs kept by default") << QStringList{} << "keepversionruns" << QVariant(0);
    QTest::newRow("version runs pruned to 3")
        << QStringList{QStringLiteral("mirror/pruneversions=3")} << "keepversionruns" << QVariant(3);
    QTest::newRow("version runs hex")
        << QStringList{QStringLiteral("mirror/pruneversions=0x10")} << "keepversionruns" << QVariant(16);
    QTest::newRow("version runs highest")
        << QStringList{QStringLiteral("mirror/pruneversions=10000")} << "keepversionruns" << QVariant(10000);
    // Ports stay text in the options, but in a tidied form: blanks around the number go, and so
    // does a leading zero. "020000" is read as decimal 20000, not as octal, which would be 8192.
    QTest::newRow("port with blanks")
        << QStringList{QStringLiteral("net/comport= 4711 ")} << "commandport" << QVariant(QStringLiteral("4711"));
    QTest::newRow("port with leading zero")
        << QStringList{QStringLiteral("net/comport=020000")} << "commandport" << QVariant(QStringLiteral("20000"));
    QTest::newRow("highest port")
        << QStringList{QStringLiteral("net/comport=65535")} << "commandport" << QVariant(QStringLiteral("65535"));
    // A ~ stands for the home folder when it is the whole value or is followed by a slash.
    // "~user/notes" and a ~ further inside a path stay as written.
    QTest::newRow("target ~") << QStringList{QStringLiteral("folder/folder=~")} << "targetfolder" << QVariant(home);
    QTest::newRow("target ~/notes")
        << QStringList{QStringLiteral("folder/folder=~/notes")} << "targetfolder"
        << QVariant(home + QStringLiteral("/notes"));
    QTest::newRow("target ~user stays") << QStringList{QStringLiteral("folder/folder=~user/notes")} << "targetfolder"
                                        << QVariant(QStringLiteral("~user/notes"));
    QTest::newRow("target with ~ inside stays") << QStringList{QStringLiteral("folder/folder=/a/~/b")} << "targetfolder"
                                                << QVariant(QStringLiteral("/a/~/b"));
}

// The read error and the check errors are compared before the option itself, so that a failing row
// shows the message behind it and not merely a differing value.
void TestSettingsChecks::acceptedValues()
{
    QFETCH(QStringList, overrides);
    QFETCH(QString, name);
    QFETCH(QVariant, expected);

    const CheckedFile file(overrides);

    QCOMPARE(file.read.error, QString());
    QCOMPARE(file.checked.errors, QStringList());
    QCOMPARE(field(file.checked.options, name), expected);
}

// The value column is a piece of the expected message, which need not be the value itself: a
// quoted value for most faults, but "is empty", "at least 37" or a length where the message says
// that instead.
void TestSettingsChecks::refusedValuesAreNamed_data()
{
    QTest::addColumn<QStringList>("overrides");
    QTest::addColumn<QString>("key");   // as messages name it
    QTest::addColumn<QString>("value"); // as the message shows it

    QTest::newRow("port not a number")
        << QStringList{QStringLiteral("net/comport=abc")} << "comport in [net]" << "\"abc\"";
    QTest::newRow("port 0") << QStringList{QStringLiteral("net/comport=0")} << "comport in [net]" << "\"0\"";
    QTest::newRow("port 70000")
        << QStringList{QStringLiteral("net/comport=70000")} << "comport in [net]" << "\"70000\"";
    // The same notation is accepted for maxexplore and pruneversions; ports take decimal digits
    // alone.
    QTest::newRow("port in hexadecimal")
        << QStringList{QStringLiteral("net/comport=0x4e21")} << "comport in [net]" << "\"0x4e21\"";
    QTest::newRow("port empty") << QStringList{QStringLiteral("net/comport=")} << "comport in [net]" << "\"\"";
    QTest::newRow("data port negative")
        << QStringList{QStringLiteral("net/dataport=-1")} << "dataport in [net]" << "\"-1\"";
    QTest::newRow("data port trailing text")
        << QStringList{QStringLiteral("net/dataport=20001x")} << "dataport in [net]" << "\"20001x\"";
    QTest::newRow("address empty") << QStringList{QStringLiteral("net/IP=")} << "IP in [net]" << "is empty";
    QTest::newRow("target empty")
        << QStringList{QStringLiteral("folder/folder=")} << "folder in [folder]" << "is empty";
    QTest::newRow("target blank")
        << QStringList{QStringLiteral("folder/folder=   ")} << "folder in [folder]" << "is empty";
    QTest::newRow("maxexplore not a number")
        << QStringList{QStringLiteral("debug/maxexplore=many")} << "maxexplore in [debug]" << "\"many\"";
    QTest::newRow("maxexplore empty")
        << QStringList{QStringLiteral("debug/maxexplore=")} << "maxexplore in [debug]" << "\"\"";
    QTest::newRow("maxexplore trailing text")
        << QStringList{QStringLiteral("debug/maxexplore=12a")} << "maxexplore in [debug]" << "\"12a\"";
    // The number is too large for 32 bits, and the message must still show the text as written,
    // not a wrapped or cut-off number. The next row fits into an int and is refused by the range.
    QTest::newRow("maxexplore beyond 32 bits")
        << QStringList{QStringLiteral("debug/maxexplore=99999999999")} << "maxexplore in [debug]" << "\"99999999999\"";
    QTest::newRow("maxexplore largest int")
        << QStringList{QStringLiteral("debug/maxexplore=2147483647")} << "maxexplore in [debug]" << "\"2147483647\"";
    QTest::newRow("maxexplore 65536")
        << QStringList{QStringLiteral("debug/maxexplore=65536")} << "maxexplore in [debug]" << "\"65536\"";
    QTest::newRow("maxexplore negative")
        << QStringList{QStringLiteral("debug/maxexplore=-1")} << "maxexplore in [debug]" << "\"-1\"";
    QTest::newRow("explore below the table")
        << QStringList{QStringLiteral("debug/explore=1"), QStringLiteral("debug/maxexplore=20")}
        << "maxexplore in [debug]" << "at least 37";
    QTest::newRow("inactivity negative")
        << QStringList{QStringLiteral("debug/inactivity=-5")} << "inactivity in [debug]" << "\"-5\"";
    QTest::newRow("inactivity beyond a day")
        << QStringList{QStringLiteral("debug/inactivity=86401")} << "inactivity in [debug]" << "\"86401\"";
    QTest::newRow("inactivity not a number")
        << QStringList{QStringLiteral("debug/inactivity=soon")} << "inactivity in [debug]" << "\"soon\"";
    // 2147484 seconds are 2147484000 ms, just above the largest 32-bit int, 2147483647. A check
    // made after multiplying in 32 bits could see a negative number, so the row wants the same
    // refusal as for any other value beyond 86400.
    QTest::newRow("inactivity overflowing ms")
        << QStringList{QStringLiteral("debug/inactivity=2147484")} << "inactivity in [debug]" << "\"2147484\"";
    QTest::newRow("upload grace negative")
        << QStringList{QStringLiteral("debug/uploadgrace=-1")} << "uploadgrace in [debug]" << "\"-1\"";
    QTest::newRow("upload grace too long")
        << QStringList{QStringLiteral("debug/uploadgrace=100000")} << "uploadgrace in [debug]" << "\"100000\"";
    // Here 0 has no special meaning and is refused, unlike inactivity, where it means waiting
    // forever, and pruneversions, where it keeps all runs.
    QTest::newRow("listing limit 0")
        << QStringList{QStringLiteral("debug/maxlisting=0")} << "maxlisting in [debug]" << "\"0\"";
    QTest::newRow("listing limit too large")
        << QStringList{QStringLiteral("debug/maxlisting=5000")} << "maxlisting in [debug]" << "\"5000\"";
    QTest::newRow("prune negative")
        << QStringList{QStringLiteral("mirror/pruneversions=-1")} << "pruneversions in [mirror]" << "\"-1\"";
    QTest::newRow("prune too many")
        << QStringList{QStringLiteral("mirror/pruneversions=10001")} << "pruneversions in [mirror]" << "\"10001\"";
    QTest::newRow("prune not a number")
        << QStringList{QStringLiteral("mirror/pruneversions=few")} << "pruneversions in [mirror]" << "\"few\"";
    QTest::newRow("prune empty")
        << QStringList{QStringLiteral("mirror/pruneversions=")} << "pruneversions in [mirror]" << "\"\"";
    QTest::newRow("listing limit not a number")
        << QStringList{QStringLiteral("debug/maxlisting=big")} << "maxlisting in [debug]" << "\"big\"";
    QTest::newRow("versions: maybe")
        << QStringList{QStringLiteral("mirror/keepversions=maybe")} << "keepversions in [mirror]"
        << "must be 1 or 0, true or false, yes or no, on or off, not \"maybe\".";
    QTest::newRow("debug: a word")
        << QStringList{QStringLiteral("debug/doit=enabled")} << "doit in [debug]" << "not \"enabled\"";
    QTest::newRow("explore: a number and a word")
        << QStringList{QStringLiteral("debug/explore=1 please")} << "explore in [debug]" << "not \"1 please\"";
    QTest::newRow("upload: y") << QStringList{QStringLiteral("upload/upload=y")} << "upload in [upload]" << "not \"y\"";
    // The slash and 4096 letters make 4097 characters, one too many. The value must be refused
    // whole; cut to the limit it would name a different folder.
    QTest::newRow("target too long, not cut")
        << QStringList{QStringLiteral("folder/folder=/") + QString(4096, QLatin1Char('f'))} << "folder in [folder]"
        << "is 4097 characters long, more than the 4096 a value may have.";
    QTest::newRow("address too long")
        << QStringList{QStringLiteral("net/IP=") + QString(5000, QLatin1Char('a'))} << "IP in [net]"
        << "is 5000 characters long";
}

// The other values are sound, so exactly one error is expected: a second one would blame a key
// that is in order. The size is compared before first() is called, because first() needs a list
// that is not empty.
void TestSettingsChecks::refusedValuesAreNamed()
{
    QFETCH(QStringList, overrides);
    QFETCH(QString, key);
    QFETCH(QString, value);

    const CheckedFile file(overrides);

    QCOMPARE(file.read.error, QString());
    QCOMPARE(file.checked.errors.size(), 1);
    const QString error = file.checked.errors.first();
    QVERIFY2(error.startsWith(key + QStringLiteral(" of ") + file.path) && error.contains(value), qPrintable(error));
}

// Starts from the defaults and spoils three values, so the errors must be these three, in this
// order, each under the name given for it. The other names can stay unset since their values raise
// no error.
void TestSettingsChecks::namesOfTheCaller()
{
    // A front end names each value its own way; every fault is reported, not just the first.
    MirrorSettings settings = defaultsettings();
    settings.commandPort = QStringLiteral("x");
    settings.targetFolder.clear();
    settings.inactivity = QStringLiteral("-5");
    SettingNames names;
    names.commandPort = QStringLiteral("--port");
    names.targetFolder = QStringLiteral("--target");
    names.inactivity = QStringLiteral("--timeout");

    const QStringList errors = runoptionsfrom(settings, names).errors;

    // The parentheses around the list are needed: the preprocessor does not treat braces as
    // grouping and would take the commas between the strings for further macro arguments.
    QCOMPARE(errors, (QStringList{
                         QStringLiteral("--port must be a whole number from 1 to 65535, not \"x\"."),
                         QStringLiteral("--target is empty; it names the folder the mirror goes into."),
                         QStringLiteral("--timeout must be a number of seconds from 0 to 86400, not \"-5\"."),
                     }));
}

// This main makes no application object, so nothing called from these tests may depend on one.
QTEST_APPLESS_MAIN(TestSettingsChecks)
#include "tst_settingschecks.moc"
