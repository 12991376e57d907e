// SPDX-License-Identifier: GPL-3.0-or-later
// The run report of vellumsync-cli (--report), read back as JSON and held
// against the fields the reference documents.

#include "clitesting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// A documented field: its type, and the words its meaning names in backticks
// (the values an outcome may take).
struct Documented
{
    // Compared as text with what jsontype() returns, so the reference has to use those same words.
    QString type;
    // Holds every backticked word of the meaning, whatever the field; objectfaults() consults it
    // only for fields named outcome.
    QStringList words;
};

// The reference's table of report fields: "| `files[].bytes` | number | ... |".
QMap<QString, Documented> documentedfields()
{
    // Read from the source tree when the test runs, so an edit to the reference changes what the
    // report is held against without a rebuild.
    const QString reference = QString::fromUtf8(readfile(QStringLiteral(VELLUMSYNC_SOURCE "/docs/reference.md")));
    const qsizetype start = reference.indexOf(QLatin1String("## The run report"));
    // The search starts one past the heading, and the space after ## keeps deeper headings such as
    // ### from ending the section.
    const qsizetype end = reference.indexOf(QLatin1String("\n## "), start + 1);
    const QString section = reference.mid(start, end - start);
    QMap<QString, Documented> fields;
    // Captures name, type and meaning. The header and separator rows have no backticked name and
    // so do not match. A name may have one [] and one dotted part, in lower case only; a row
    // outside that pattern is skipped, and its field then shows up as "not documented" if the
    // report has it.
    const QRegularExpression row(QStringLiteral("^\\| `([a-z]+(?:\\[\\])?(?:\\.[a-z]+)?)` \\| (\\w+) \\| (.*) \\|$"),
                                 QRegularExpression::MultilineOption);
    for (const QRegularExpressionMatch &match : row.globalMatch(section)) {
        Documented field{match.captured(2), {}};
        for (const QRegularExpressionMatch &word :
             QRegularExpression(QStringLiteral("`([^`]+)`")).globalMatch(match.captured(3)))
            field.words << word.captured(1);
        fields.insert(match.captured(1), field);
    }
    return fields;
}

// A missing key reads as Undefined and lands in the default branch, so an absent field is reported
// as "null, not number" instead of needing a check of its own.
QString jsontype(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String: return QStringLiteral("string");
    case QJsonValue::Double: return QStringLiteral("number");
    case QJsonValue::Bool: return QStringLiteral("boolean");
    case QJsonValue::Array: return QStringLiteral("array");
    case QJsonValue::Object: return QStringLiteral("object");
    default: return QStringLiteral("null");
    }
}

// What is wrong with one object of the report, whose fields are documented as
// prefix + name: a field missing, of another type, not a whole number, a value
// the documentation does not name, or a field it does not describe.
QStringList objectfaults(const QJsonObject &object, const QString &prefix, const QMap<QString, Documented> &documented)
{
    QStringList faults;
    // The two loops look in opposite directions: this one finds fields the report has but the
    // reference lacks, the next one goes from the reference to the report.
    for (const QString &key : object.keys()) {
        if (!documented.contains(prefix + key))
            faults << QStringLiteral("not documented: ") + prefix + key;
    }
    for (auto it = documented.cbegin(); it != documented.cend(); ++it) {
        // The name is relative to the prefix, and one that still holds a dot or bracket belongs to
        // a deeper object. With an empty prefix, files is checked here but files[].bytes is
        // skipped; with the prefix files[]. the latter becomes bytes.
        const QString name = it.key().mid(prefix.size());
        if (!it.key().startsWith(prefix) || name.contains(QLatin1Char('.')) || name.contains(QLatin1Char('[')))
            continue;
        const QJsonValue value = object.value(name);
        // The type comes first because the later checks convert the value; each field yields at
        // most one fault.
        if (jsontype(value) != it->type)
            faults << QStringLiteral("%1 is %2, not %3").arg(it.key(), jsontype(value), it->type);
        else if (value.isDouble() && value.toDouble() != std::floor(value.toDouble()))
            faults << it.key() + QStringLiteral(" is no whole number");
        else if (name == QLatin1String("outcome") && !it->words.contains(value.toString()))
            faults << QStringLiteral("%1 is \"%2\", not one of the documented words").arg(it.key(), value.toString());
    }
    return faults;
}

QStringList reportfaults(const QJsonObject &report)
{
    const QMap<QString, Documented> documented = documentedfields();
    // A changed heading or table layout would leave few or no parsed rows; stopping here gives one
    // clear message instead of a "not documented" fault for nearly every field.
    if (documented.size() < 40)
        return {QStringLiteral("the reference documents only %1 fields").arg(documented.size())};
    QStringList faults = objectfaults(report, {}, documented);
    // If settings or totals is missing, toObject() gives an empty object, and each field
    // documented under it is reported as null.
    faults << objectfaults(report.value(QStringLiteral("settings")).toObject(), QStringLiteral("settings."),
                           documented);
    faults << objectfaults(report.value(QStringLiteral("totals")).toObject(), QStringLiteral("totals."), documented);
    for (const QJsonValue &file : report.value(QStringLiteral("files")).toArray())
        faults << objectfaults(file.toObject(), QStringLiteral("files[]."), documented);
    // The table only says that refetch is an array, so the type of its elements is checked
    // separately.
    for (const QJsonValue &pattern :
         report.value(QStringLiteral("settings")).toObject().value(QStringLiteral("refetch")).toArray()) {
        if (!pattern.isString())
            faults << QStringLiteral("settings.refetch holds a ") + jsontype(pattern);
    }
    // Wants whole seconds and a numeric offset: a time ending in +02:00 matches, one ending in Z
    // or with no offset does not.
    const QRegularExpression isotime(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"));
    for (const char *field : {"start", "end"}) {
        if (!isotime.match(report.value(QLatin1String(field)).toString()).hasMatch())
            faults << QStringLiteral("%1 is no ISO 8601 time with offset: %2")
                          .arg(QLatin1String(field), report.value(QLatin1String(field)).toString());
    }
    // Compares points in time, not text, so differing offsets do no harm. Equal times pass, as a
    // run may start and end within the same second.
    if (QDateTime::fromString(report.value(QStringLiteral("start")).toString(), Qt::ISODate)
        > QDateTime::fromString(report.value(QStringLiteral("end")).toString(), Qt::ISODate))
        faults << QStringLiteral("the run ends before it starts");
    faults.removeAll(QString());
    return faults;
}

// A missing, empty or malformed file gives an empty object rather than an error, so callers must
// check the result, either for emptiness or through reportfaults().
QJsonObject readreport(const QString &path)
{
    return QJsonDocument::fromJson(readfile(path)).object();
}

// The report's entries for files whose device path or local path ends with name.
QList<QJsonObject> entriesfor(const QJsonObject &report, const QString &name)
{
    QList<QJsonObject> found;
    for (const QJsonValue &value : report.value(QStringLiteral("files")).toArray()) {
        const QJsonObject file = value.toObject();
        // An entry matching on both paths is added once. The match is on the end of the path, so a
        // short name can catch other files too; the tests compare the number found where it
        // matters.
        if (file.value(QStringLiteral("devicepath")).toString().endsWith(name)
            || file.value(QStringLiteral("localpath")).toString().endsWith(name))
            found << file;
    }
    return found;
}

} // namespace

// Each test prepares a device or a settings file, runs the command line through runcli() and reads
// the report back. reportfaults() first checks the shape against the reference, then the test
// compares the values its own scenario should produce. A new report field therefore needs a row in
// the reference, or all four tests fail.
class TestRunReport : public QObject
{
    Q_OBJECT

private slots:
    void reportNamesEachFileAsDocumented();
    void fileGoneFromTheDevice();
    void reportOnStandardOutput();
    void reportOfARunThatCouldNotConnect();
};

// One run that yields three outcomes at once: refused, failed and uploaded. It also checks that
// the settings given by file and by option come back in the report.
void TestRunReport::reportNamesEachFileAsDocumented()
{
    // Setup: a device listing a hostile name, sending more of each file than it
    // announces, and a music file to upload.
    DeviceFaults faults;
    // The faults are handed to the fixture's constructor, so they are set before the device
    // exists.
    faults.hostileNames = {"../../outside.txt"};
    faults.lengthDeltaOn = DeviceFaults::Transfer::File;
    faults.lengthDelta = -10;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    device.putdevicefile(lib + QStringLiteral("one.so"), DeviceFixture::pattern(1000, 1));
    DeviceFixture::writefile(device.targetpath() + QStringLiteral("/upload") + music + QStringLiteral("new.mp3"),
                             "music");
    const QString settings = writesettings(device, QStringLiteral("[upload]\nupload=1\n"));
    // Beside the target folder, not inside it, so the report does not mix with the mirrored files.
    const QString report = device.targetpath() + QStringLiteral("/../report.json");

    // Action.
    const CliResult result = runcli({QStringLiteral("--settings"), settings, QStringLiteral("--timeout"),
                                     QStringLiteral("5"), QStringLiteral("--report"), report,
                                     QStringLiteral("--refetch"), QStringLiteral("*.so")});

    // Verify: the report has every documented field, and names what became of each file.
    QCOMPARE(result.exitcode, 5);
    const QJsonObject written = readreport(report);
    // readreport() hides a missing file behind an empty object; this tells "no report" apart from
    // a report with faults.
    QVERIFY(!written.isEmpty());
    const QStringList faultlist = reportfaults(written);
    QVERIFY2(faultlist.isEmpty(), qPrintable(faultlist.join(QLatin1Char('\n'))));
    // The run went through to its end, so its outcome is completed although a file failed; only
    // the exit status of 5 tells that not all went well.
    QCOMPARE(written.value(QStringLiteral("outcome")).toString(), QStringLiteral("completed"));
    QCOMPARE(written.value(QStringLiteral("outcomephrase")).toString(), QStringLiteral("completed"));
    QCOMPARE(written.value(QStringLiteral("exitstatus")).toInt(), 5);
    const QJsonObject settingsused = written.value(QStringLiteral("settings")).toObject();
    QCOMPARE(settingsused.value(QStringLiteral("commandport")).toInt(), int(device.simulator->commandPort()));
    QCOMPARE(settingsused.value(QStringLiteral("target")).toString(), device.targetpath());
    QCOMPARE(settingsused.value(QStringLiteral("timeout")).toInt(), 5);
    QCOMPARE(settingsused.value(QStringLiteral("upload")).toBool(), true);
    QCOMPARE(settingsused.value(QStringLiteral("refetch")).toArray(), QJsonArray{QStringLiteral("*.so")});
    // The report gives the absolute path, whatever form was passed on the command line.
    QCOMPARE(settingsused.value(QStringLiteral("settingsfile")).toString(), QFileInfo(settings).absoluteFilePath());

    // Every listing names the hostile file.
    const QList<QJsonObject> refused = entriesfor(written, QStringLiteral("outside.txt"));
    QVERIFY(!refused.isEmpty());
    for (const QJsonObject &entry : refused) {
        QCOMPARE(entry.value(QStringLiteral("outcome")).toString(), QStringLiteral("refused"));
        QCOMPARE(entry.value(QStringLiteral("direction")).toString(), QStringLiteral("download"));
        QVERIFY(!entry.value(QStringLiteral("reason")).toString().isEmpty());
    }

    const QList<QJsonObject> failed = entriesfor(written, QStringLiteral("one.so"));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().value(QStringLiteral("outcome")).toString(), QStringLiteral("failed"));
    QCOMPARE(failed.first().value(QStringLiteral("devicepath")).toString(), lib + QStringLiteral("one.so"));
    QCOMPARE(failed.first().value(QStringLiteral("localpath")).toString(),
             device.mirrorpath(lib + QStringLiteral("one.so")));
    QCOMPARE(failed.first().value(QStringLiteral("folderid")).toInt(), 35);
    // This is the size from the listing. The length fault is set for file transfers only, so it
    // stays at 1000.
    QCOMPARE(failed.first().value(QStringLiteral("listedsize")).toInt(), 1000);
    QVERIFY(!failed.first().value(QStringLiteral("reason")).toString().isEmpty());

    const QList<QJsonObject> uploaded = entriesfor(written, QStringLiteral("new.mp3"));
    QCOMPARE(uploaded.size(), 1);
    QCOMPARE(uploaded.first().value(QStringLiteral("direction")).toString(), QStringLiteral("upload"));
    QCOMPARE(uploaded.first().value(QStringLiteral("outcome")).toString(), QStringLiteral("uploaded"));
    // The five bytes of the text "music" written during setup.
    QCOMPARE(uploaded.first().value(QStringLiteral("bytes")).toInt(), 5);
    QCOMPARE(uploaded.first().value(QStringLiteral("folderid")).toInt(), 6);

    const QJsonObject totals = written.value(QStringLiteral("totals")).toObject();
    // The total counts entries, not distinct names, so it has to equal however many were found
    // above. It also shows that nothing else was refused.
    QCOMPARE(totals.value(QStringLiteral("refused")).toInt(), refused.size());
    QCOMPARE(totals.value(QStringLiteral("failed")).toInt(), 1);
    QCOMPARE(totals.value(QStringLiteral("uploaded")).toInt(), 1);
    QCOMPARE(totals.value(QStringLiteral("folderslisted")).toInt(), 15);
}

void TestRunReport::fileGoneFromTheDevice()
{
    // Setup: a complete mirror, then a file is deleted on the device.
    DeviceFixture device;
    QVERIFY(device.listen());
    putfiles(device);
    const QString settings = writesettings(device);
    // This first run must succeed: a file can only be reported as gone if an earlier run has
    // mirrored it.
    QCOMPARE(runcli({QStringLiteral("--settings"), settings}).exitcode, 0);
    QVERIFY(QFile::remove(device.devicepath() + lib + QStringLiteral("two.so")));
    const QString report = device.targetpath() + QStringLiteral("/../report.json");

    // Action.
    const CliResult result = runcli({QStringLiteral("--settings"), settings, QStringLiteral("--report"), report});

    // Verify: the summary, the log and the report name it; the mirror keeps it.
    QCOMPARE(result.exitcode, 0);
    // The separators on both sides are part of the match, so a count of 11 would not pass for 1.
    QVERIFY2(result.summary().contains(QLatin1String("; 1 mirrored files no longer on the device (kept); ")),
             qPrintable(result.summary()));
    QVERIFY(result.lines.contains(QLatin1String("Not on the device any more: download/usr/local/eTablet/lib/two.so (the "
                                                "mirror keeps it; later runs only count it)")));
    const QJsonObject written = readreport(report);
    const QStringList faultlist = reportfaults(written);
    QVERIFY2(faultlist.isEmpty(), qPrintable(faultlist.join(QLatin1Char('\n'))));
    QCOMPARE(written.value(QStringLiteral("totals")).toObject().value(QStringLiteral("gone")).toInt(), 1);
    const QList<QJsonObject> gone = entriesfor(written, QStringLiteral("two.so"));
    QCOMPARE(gone.size(), 1);
    QCOMPARE(gone.first().value(QStringLiteral("outcome")).toString(), QStringLiteral("gone"));
    QCOMPARE(gone.first().value(QStringLiteral("localpath")).toString(),
             device.mirrorpath(lib + QStringLiteral("two.so")));
    // No listing of this run holds the file, so there is no folder or size to give. The fields are
    // -1 rather than left out, because reportfaults() wants a number for every documented number
    // field.
    QCOMPARE(gone.first().value(QStringLiteral("folderid")).toInt(), -1);
    QCOMPARE(gone.first().value(QStringLiteral("listedsize")).toInt(), -1);
    // Compares the content too: the local copy must be kept unchanged, not just still exist.
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(lib + QStringLiteral("two.so"))),
             DeviceFixture::pattern(2000, 2));
}

// With "-" as the report's path the JSON goes to standard output, where another program could read
// it straight from a pipe.
void TestRunReport::reportOnStandardOutput()
{
    DeviceFixture device;
    QVERIFY(device.listen());
    putfiles(device);

    const CliResult result = runcli(
        {QStringLiteral("--settings"), writesettings(device), QStringLiteral("--report"), QStringLiteral("-")});

    // Standard output holds the report alone, as one line; the log went to standard error.
    QCOMPARE(result.exitcode, 0);
    // A single log line on standard output, or JSON indented over several lines, would break this.
    QCOMPARE(result.lines.size(), 1);
    // Parsed here rather than with readreport(), so that a syntax error fails as such and does not
    // turn into an empty object.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(result.lines.first().toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QStringList faultlist = reportfaults(document.object());
    QVERIFY2(faultlist.isEmpty(), qPrintable(faultlist.join(QLatin1Char('\n'))));
    QCOMPARE(document.object().value(QStringLiteral("totals")).toObject().value(QStringLiteral("downloaded")).toInt(),
             3);
    QVERIFY2(
        result.errorlines.contains(QLatin1String("Downloaded: download/usr/local/eTablet/lib/two.so (2000 bytes)")),
        qPrintable(result.errors));
    // Only the start is compared, since the time taken differs from run to run. Being last also
    // shows that no log line follows the summary.
    QVERIFY2(result.errorlines.last().startsWith(QLatin1String("Summary: 3 files on the device: 3 downloaded (6.0 kB); took ")),
             qPrintable(result.errors));
}

// Even a run that never reaches the device has to write a complete report, with all documented
// settings and totals.
void TestRunReport::reportOfARunThatCouldNotConnect()
{
    QTemporaryDir dir;
    const QString settings = writeclosedsettings(dir);
    // An empty path means the settings could not be prepared; going on would test something else.
    QVERIFY(!settings.isEmpty());
    const QString report = dir.filePath(QStringLiteral("report.json"));

    const CliResult result = runcli({QStringLiteral("--settings"), settings, QStringLiteral("--report"), report});

    QCOMPARE(result.exitcode, 3);
    const QJsonObject written = readreport(report);
    const QStringList faultlist = reportfaults(written);
    QVERIFY2(faultlist.isEmpty(), qPrintable(faultlist.join(QLatin1Char('\n'))));
    // The outcome is a fixed word for programs, checked against the documented list; the phrase is
    // the wording for people. They differ here, while a completed run has the same text in both.
    QCOMPARE(written.value(QStringLiteral("outcome")).toString(), QStringLiteral("connect-failed"));
    QCOMPARE(written.value(QStringLiteral("outcomephrase")).toString(),
             QStringLiteral("could not connect to the device"));
    QCOMPARE(written.value(QStringLiteral("exitstatus")).toInt(), 3);
    // A missing files key would give 0 as well; it is the type check in reportfaults() that can
    // tell the two apart.
    QCOMPARE(written.value(QStringLiteral("files")).toArray().size(), 0);
}

// Runs with a QCoreApplication but without a GUI, so the test needs no display.
QTEST_GUILESS_MAIN(TestRunReport)
#include "tst_runreport.moc"
