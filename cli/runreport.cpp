// SPDX-License-Identifier: GPL-3.0-or-later
#include "runreport.h"

#include "localnames.h"
#include "publishedfile.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Format 1: fields are only ever added; a reader ignores what it does not know.
constexpr int reportformat = 1;

// Durations in seconds, with a fraction only where one was given.
double seconds(std::chrono::milliseconds duration)
{
    // The divisor is a double, so 1500 ms give 1.5 and 2000 ms give 2; a whole-number division
    // would lose the half second.
    return duration.count() / 1000.0;
}

// The options as the run was given them, in the report's units: timeout and uploadgrace in
// seconds, maxlisting in units of 2^20 bytes. A limit of 67108864 bytes is written as 64, and a
// remainder below one unit is dropped by the shift.
QJsonObject settingsjson(const QString &settingsfile, const RunOptions &options)
{
    return QJsonObject{
        {QStringLiteral("settingsfile"), settingsfile},
        {QStringLiteral("address"), options.address},
        {QStringLiteral("commandport"), options.commandport},
        {QStringLiteral("dataport"), options.dataport},
        {QStringLiteral("target"), options.targetfolder},
        {QStringLiteral("upload"), options.upload},
        {QStringLiteral("explore"), options.explore},
        {QStringLiteral("maxexplore"), options.maxexplore},
        {QStringLiteral("debug"), options.debug},
        {QStringLiteral("dryrun"), options.dryrun},
        {QStringLiteral("timeout"), seconds(options.inactivity)},
        {QStringLiteral("uploadgrace"), seconds(options.uploadgrace)},
        {QStringLiteral("maxlisting"), double(options.maxlistingbytes >> 20)},
        {QStringLiteral("keepversions"), options.keepversions},
        {QStringLiteral("pruneversions"), options.keepversionruns},
        {QStringLiteral("refetch"), QJsonArray::fromStringList(options.refetch)},
    };
}

// Byte counts and elapsed milliseconds go out as doubles, which hold whole numbers exactly up to
// 2^53. Zero counts are written too, so a reader finds the same keys in each report.
QJsonObject totalsjson(const RunStats &stats)
{
    return QJsonObject{
        {QStringLiteral("folderslisted"), stats.folderslisted},
        {QStringLiteral("listingfaults"), stats.listingfaults},
        {QStringLiteral("fileslisted"), stats.fileslisted},
        {QStringLiteral("downloaded"), stats.downloaded},
        {QStringLiteral("downloadedbytes"), double(stats.downloadedbytes)},
        {QStringLiteral("verified"), stats.verified},
        {QStringLiteral("unverified"), stats.unverified},
        {QStringLiteral("present"), stats.present},
        {QStringLiteral("listedagain"), stats.listedagain},
        {QStringLiteral("refused"), stats.refused},
        {QStringLiteral("failed"), stats.failed},
        {QStringLiteral("gone"), stats.gone},
        {QStringLiteral("versionskept"), stats.versionskept},
        {QStringLiteral("tofetch"), stats.tofetch},
        {QStringLiteral("tofetchbytes"), double(stats.tofetchbytes)},
        {QStringLiteral("tocheck"), stats.tocheck},
        {QStringLiteral("uploadsoffered"), stats.uploadsoffered},
        {QStringLiteral("uploaded"), stats.uploaded},
        {QStringLiteral("unconfirmed"), stats.unconfirmed},
        {QStringLiteral("uploadedbytes"), double(stats.uploadedbytes)},
        {QStringLiteral("unconfirmedbytes"), double(stats.unconfirmedbytes)},
        {QStringLiteral("uploadsrefused"), stats.uploadsrefused},
        {QStringLiteral("uploadsfailed"), stats.uploadsfailed},
        {QStringLiteral("unasked"), stats.unasked},
        {QStringLiteral("straybytes"), double(stats.straybytes)},
        {QStringLiteral("elapsedms"), double(stats.elapsedms)},
    };
}

QJsonObject filejson(const FileRecord &record)
{
    // A gone file was named by no listing: it has no device folder, and 0 is one.
    const bool gone = record.outcome == FileRecord::Outcome::Gone;
    // The run joins an XML listing's folder and file name with a "/" of its own;
    // a device path never holds an empty name.
    QString devicepath = record.devicepath;
    // One pass can leave a pair behind: "a///b" becomes "a//b" and only then "a/b". Hence the loop
    // until no pair is left.
    while (devicepath.contains(QLatin1String("//")))
        devicepath.replace(QLatin1String("//"), QLatin1String("/"));
    return QJsonObject{
        {QStringLiteral("direction"), record.direction == FileRecord::Direction::Upload ? QStringLiteral("upload")
                                                                                         : QStringLiteral("download")},
        {QStringLiteral("folderid"), gone ? -1 : record.folderid},
        {QStringLiteral("devicepath"), devicepath},
        {QStringLiteral("localpath"), record.localpath},
        {QStringLiteral("listedsize"), double(record.listedsize)},
        {QStringLiteral("bytes"), double(record.bytes)},
        {QStringLiteral("verified"), record.verified},
        {QStringLiteral("unverified"), record.unverified},
        {QStringLiteral("outcome"), outcomename(record.outcome)},
        {QStringLiteral("reason"), record.reason},
        {QStringLiteral("versionpath"), record.versionpath},
    };
}

} // namespace

// These words are values in the report, so readers depend on their spelling; Abandoned is written
// as "interrupted". The switch has no default, which lets a compiler warn when an outcome is added
// without a word; such an outcome would give an empty string.
QString outcomeword(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Completed: return QStringLiteral("completed");
    case RunOutcome::ConnectFailed: return QStringLiteral("connect-failed");
    case RunOutcome::ConnectionLost: return QStringLiteral("connection-lost");
    case RunOutcome::ProtocolError: return QStringLiteral("protocol-error");
    case RunOutcome::LocalError: return QStringLiteral("local-error");
    case RunOutcome::Stalled: return QStringLiteral("stalled");
    case RunOutcome::Abandoned: return QStringLiteral("interrupted");
    case RunOutcome::TargetBusy: return QStringLiteral("target-busy");
    case RunOutcome::OverLimit: return QStringLiteral("over-limit");
    case RunOutcome::DeviceBusy: return QStringLiteral("device-busy");
    }
    return {};
}

// The time's own clock reading followed by its offset from UTC. An offset of 19800 seconds is 330
// minutes, which gives 5 and 30, written "+05:30"; UTC gives "+00:00". The sign comes from the
// offset itself because the minutes are absolute: -1800 must give "-00:30", and its hour part of 0
// carries no sign.
QString isotime(const QDateTime &time)
{
    const int offset = time.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
        + QStringLiteral("%1%2:%3")
              .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// files follows the order of the records and is an empty array when there are none. QJsonObject
// sorts its keys, so the order of the lines below is not the order in the document.
QJsonObject reportjson(const RunReport &report)
{
    QJsonArray files;
    for (const FileRecord &record : report.records)
        files.append(filejson(record));
    return QJsonObject{
        {QStringLiteral("format"), reportformat},
        {QStringLiteral("program"), QStringLiteral("vellumsync-cli %1").arg(QCoreApplication::applicationVersion())},
        {QStringLiteral("start"), isotime(report.start)},
        {QStringLiteral("end"), isotime(report.end)},
        {QStringLiteral("settings"), settingsjson(report.settingsfile, report.options)},
        {QStringLiteral("outcome"), outcomeword(report.outcome)},
        {QStringLiteral("outcomephrase"), outcomephrase(report.outcome)},
        {QStringLiteral("exitstatus"), report.exitstatus},
        {QStringLiteral("totals"), totalsjson(report.stats)},
        {QStringLiteral("files"), files},
    };
}

// True for "-" and for any path that leads to the same file as standard output, such as
// /dev/stdout or the file the output is redirected to. main asks this as well, to send the log to
// standard error and keep it out of the report.
bool reportgoestostdout(const QString &path)
{
    if (path == QLatin1String("-"))
        return true;
    // Two names mean the same file when device and inode both match; stat follows links, so a link
    // to the output counts. A path that does not exist yet makes stat fail and is taken as an
    // ordinary file.
    struct stat named;
    struct stat output;
    return ::stat(encodename(path).constData(), &named) == 0 && ::fstat(STDOUT_FILENO, &output) == 0
        && named.st_dev == output.st_dev && named.st_ino == output.st_ino;
}

// Returns an empty string on success, otherwise a message ready to show. "-" gets one compact line
// ending in a newline, so that the reports of several watched runs can be read line by line. Any
// other path gets the indented form, even when it turns out to be standard output.
QString writereport(const QString &path, const RunReport &report)
{
    const bool oneline = path == QLatin1String("-");
    const QByteArray document = oneline ? QJsonDocument(reportjson(report)).toJson(QJsonDocument::Compact) + '\n'
                                        : QJsonDocument(reportjson(report)).toJson(QJsonDocument::Indented);
    if (reportgoestostdout(path)) {
        // fwrite may only fill the stream's buffer, so a full disk or a closed pipe can first show
        // at fflush. Both must succeed before the report counts as written, and errno is read
        // straight after the one that failed.
        if (std::fwrite(document.constData(), 1, size_t(document.size()), stdout) != size_t(document.size())
            || std::fflush(stdout) != 0)
            return QStringLiteral("The report could not be written to standard output: %1.").arg(qt_error_string(errno));
        return {};
    }
    const PublishResult published = publishfile(path, document, PublishAt::UserPath);
    if (!published.ok())
        return QStringLiteral("The report could not be written to %1: %2.").arg(path, published.reason);
    return {};
}
