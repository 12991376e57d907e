// The run report of vellumsync-cli (--report), read back as JSON and held
// against the fields the README documents.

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
    QString type;
    QStringList words;
};

// The README's table of report fields: "| `files[].bytes` | number | ... |".
QMap<QString, Documented> documentedfields()
{
    const QString readme = QString::fromUtf8(readfile(QStringLiteral(VELLUMSYNC_SOURCE "/README.md")));
    const qsizetype start = readme.indexOf("### The run report");
    const qsizetype end = readme.indexOf("\n### ", start + 1);
    const QString section = readme.mid(start, end - start);
    QMap<QString, Documented> fields;
    const QRegularExpression row("^\\| `([a-z]+(?:\\[\\])?(?:\\.[a-z]+)?)` \\| (\\w+) \\| (.*) \\|$",
                                 QRegularExpression::MultilineOption);
    for (const QRegularExpressionMatch &match : row.globalMatch(section)) {
        Documented field{match.captured(2), {}};
        for (const QRegularExpressionMatch &word : QRegularExpression("`([^`]+)`").globalMatch(match.captured(3)))
            field.words << word.captured(1);
        fields.insert(match.captured(1), field);
    }
    return fields;
}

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
    for (const QString &key : object.keys()) {
        if (!documented.contains(prefix + key))
            faults << "not documented: " + prefix + key;
    }
    for (auto it = documented.cbegin(); it != documented.cend(); ++it) {
        const QString name = it.key().mid(prefix.size());
        if (!it.key().startsWith(prefix) || name.contains('.') || name.contains('['))
            continue;
        const QJsonValue value = object.value(name);
        if (jsontype(value) != it->type)
            faults << QStringLiteral("%1 is %2, not %3").arg(it.key(), jsontype(value), it->type);
        else if (value.isDouble() && value.toDouble() != std::floor(value.toDouble()))
            faults << it.key() + " is no whole number";
        else if (name == "outcome" && !it->words.contains(value.toString()))
            faults << QStringLiteral("%1 is \"%2\", not one of the documented words").arg(it.key(), value.toString());
    }
    return faults;
}

QStringList reportfaults(const QJsonObject &report)
{
    const QMap<QString, Documented> documented = documentedfields();
    if (documented.size() < 40)
        return {QStringLiteral("the README documents only %1 fields").arg(documented.size())};
    QStringList faults = objectfaults(report, {}, documented);
    faults << objectfaults(report.value("settings").toObject(), "settings.", documented);
    faults << objectfaults(report.value("totals").toObject(), "totals.", documented);
    for (const QJsonValue &file : report.value("files").toArray())
        faults << objectfaults(file.toObject(), "files[].", documented);
    for (const QJsonValue &pattern : report.value("settings").toObject().value("refetch").toArray()) {
        if (!pattern.isString())
            faults << "settings.refetch holds a " + jsontype(pattern);
    }
    const QRegularExpression isotime("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$");
    for (const char *field : {"start", "end"}) {
        if (!isotime.match(report.value(field).toString()).hasMatch())
            faults << QStringLiteral("%1 is no ISO 8601 time with offset: %2").arg(field, report.value(field).toString());
    }
    if (QDateTime::fromString(report.value("start").toString(), Qt::ISODate)
        > QDateTime::fromString(report.value("end").toString(), Qt::ISODate))
        faults << "the run ends before it starts";
    faults.removeAll(QString());
    return faults;
}

QJsonObject readreport(const QString &path)
{
    return QJsonDocument::fromJson(readfile(path)).object();
}

// The report's entries for files whose device path or local path ends with name.
QList<QJsonObject> entriesfor(const QJsonObject &report, const QString &name)
{
    QList<QJsonObject> found;
    for (const QJsonValue &value : report.value("files").toArray()) {
        const QJsonObject file = value.toObject();
        if (file.value("devicepath").toString().endsWith(name) || file.value("localpath").toString().endsWith(name))
            found << file;
    }
    return found;
}

} // namespace

class TestRunReport : public QObject
{
    Q_OBJECT

private slots:
    void reportNamesEachFileAsDocumented();
    void fileGoneFromTheDevice();
    void reportOnStandardOutput();
    void reportOfARunThatCouldNotConnect();
};

void TestRunReport::reportNamesEachFileAsDocumented()
{
    // Setup: a device listing a hostile name, sending more of each file than it
    // announces, and a music file to upload.
    DeviceFaults faults;
    faults.hostileNames = {"../../outside.txt"};
    faults.lengthDeltaOn = DeviceFaults::Transfer::File;
    faults.lengthDelta = -10;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    device.putdevicefile(lib + "one.so", DeviceFixture::pattern(1000, 1));
    DeviceFixture::writefile(device.targetpath() + "/upload" + music + "new.mp3", "music");
    const QString settings = writesettings(device, "[upload]\nupload=1\n");
    const QString report = device.targetpath() + "/../report.json";

    // Action.
    const CliResult result = runcli({"--settings", settings, "--timeout", "5", "--report", report, "--refetch", "*.so"});

    // Verify: the report has every documented field, and names what became of each file.
    QCOMPARE(result.exitcode, 5);
    const QJsonObject written = readreport(report);
    QVERIFY(!written.isEmpty());
    const QStringList faultlist = reportfaults(written);
    QVERIFY2(faultlist.isEmpty(), qPrintable(faultlist.join('\n')));
    QCOMPARE(written.value("outcome").toString(), QString("completed"));
    QCOMPARE(written.value("outcomephrase").toString(), QString("completed"));
    QCOMPARE(written.value("exitstatus").toInt(), 5);
    const QJsonObject settingsused = written.value("settings").toObject();
    QCOMPARE(settingsused.value("commandport").toInt(), int(device.simulator->commandPort()));
    QCOMPARE(settingsused.value("target").toString(), device.targetpath());
    QCOMPARE(settingsused.value("timeout").toInt(), 5);
    QCOMPARE(settingsused.value("upload").toBool(), true);
    QCOMPARE(settingsused.value("refetch").toArray(), QJsonArray{"*.so"});
    QCOMPARE(settingsused.value("settingsfile").toString(), QFileInfo(settings).absoluteFilePath());

    // Every listing names the hostile file.
    const QList<QJsonObject> refused = entriesfor(written, "outside.txt");
    QVERIFY(!refused.isEmpty());
    for (const QJsonObject &entry : refused) {
        QCOMPARE(entry.value("outcome").toString(), QString("refused"));
        QCOMPARE(entry.value("direction").toString(), QString("download"));
        QVERIFY(!entry.value("reason").toString().isEmpty());
    }

    const QList<QJsonObject> failed = entriesfor(written, "one.so");
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().value("outcome").toString(), QString("failed"));
    QCOMPARE(failed.first().value("devicepath").toString(), lib + "one.so");
    QCOMPARE(failed.first().value("localpath").toString(), device.mirrorpath(lib + "one.so"));
    QCOMPARE(failed.first().value("folderid").toInt(), 35);
    QCOMPARE(failed.first().value("listedsize").toInt(), 1000);
    QVERIFY(!failed.first().value("reason").toString().isEmpty());

    const QList<QJsonObject> uploaded = entriesfor(written, "new.mp3");
    QCOMPARE(uploaded.size(), 1);
    QCOMPARE(uploaded.first().value("direction").toString(), QString("upload"));
    QCOMPARE(uploaded.first().value("outcome").toString(), QString("uploaded"));
    QCOMPARE(uploaded.first().value("bytes").toInt(), 5);
    QCOMPARE(uploaded.first().value("folderid").toInt(), 6);

    const QJsonObject totals = written.value("totals").toObject();
    QCOMPARE(totals.value("refused").toInt(), refused.size());
    QCOMPARE(totals.value("failed").toInt(), 1);
    QCOMPARE(totals.value("uploaded").toInt(), 1);
    QCOMPARE(totals.value("folderslisted").toInt(), 15);
}

void TestRunReport::fileGoneFromTheDevice()
{
    // Setup: a complete mirror, then a file is deleted on the device.
    DeviceFixture device;
    QVERIFY(device.listen());
    putfiles(device);
    const QString settings = writesettings(device);
    QCOMPARE(runcli({"--settings", settings}).exitcode, 0);
    QVERIFY(QFile::remove(device.devicepath() + lib + "two.so"));
    const QString report = device.targetpath() + "/../report.json";

    // Action.
    const CliResult result = runcli({"--settings", settings, "--report", report});

    // Verify: the summary, the log and the report name it; the mirror keeps it.
    QCOMPARE(result.exitcode, 0);
    QVERIFY2(result.summary().contains(", 1 not on the device any more;"), qPrintable(result.summary()));
    QVERIFY(result.lines.contains("Not on the device any more: download/usr/local/eTablet/lib/two.so"));
    const QJsonObject written = readreport(report);
    const QStringList faultlist = reportfaults(written);
    QVERIFY2(faultlist.isEmpty(), qPrintable(faultlist.join('\n')));
    QCOMPARE(written.value("totals").toObject().value("gone").toInt(), 1);
    const QList<QJsonObject> gone = entriesfor(written, "two.so");
    QCOMPARE(gone.size(), 1);
    QCOMPARE(gone.first().value("outcome").toString(), QString("gone"));
    QCOMPARE(gone.first().value("localpath").toString(), device.mirrorpath(lib + "two.so"));
    QCOMPARE(gone.first().value("folderid").toInt(), -1);
    QCOMPARE(gone.first().value("listedsize").toInt(), -1);
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(lib + "two.so")), DeviceFixture::pattern(2000, 2));
}

void TestRunReport::reportOnStandardOutput()
{
    DeviceFixture device;
    QVERIFY(device.listen());
    putfiles(device);

    const CliResult result = runcli({"--settings", writesettings(device), "--report", "-"});

    // Standard output holds the report alone, as one line; the log went to standard error.
    QCOMPARE(result.exitcode, 0);
    QCOMPARE(result.lines.size(), 1);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(result.lines.first().toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QStringList faultlist = reportfaults(document.object());
    QVERIFY2(faultlist.isEmpty(), qPrintable(faultlist.join('\n')));
    QCOMPARE(document.object().value("totals").toObject().value("downloaded").toInt(), 3);
    QVERIFY2(result.errorlines.contains("Downloaded: download/usr/local/eTablet/lib/two.so (2000 bytes)"), qPrintable(result.errors));
    QVERIFY2(result.errorlines.last().startsWith("Summary: 15 folders listed, "), qPrintable(result.errors));
}

void TestRunReport::reportOfARunThatCouldNotConnect()
{
    QTemporaryDir dir;
    const QString settings = writeclosedsettings(dir);
    QVERIFY(!settings.isEmpty());
    const QString report = dir.filePath("report.json");

    const CliResult result = runcli({"--settings", settings, "--report", report});

    QCOMPARE(result.exitcode, 3);
    const QJsonObject written = readreport(report);
    const QStringList faultlist = reportfaults(written);
    QVERIFY2(faultlist.isEmpty(), qPrintable(faultlist.join('\n')));
    QCOMPARE(written.value("outcome").toString(), QString("connect-failed"));
    QCOMPARE(written.value("outcomephrase").toString(), QString("could not connect to the device"));
    QCOMPARE(written.value("exitstatus").toInt(), 3);
    QCOMPARE(written.value("files").toArray().size(), 0);
}

QTEST_GUILESS_MAIN(TestRunReport)
#include "tst_runreport.moc"
