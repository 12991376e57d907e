// SPDX-License-Identifier: GPL-3.0-or-later
#include "runwords.h"

#include <QStringList>

#include <cmath>

// Turns a run's figures into short texts and keeps no state between calls. While a run goes on,
// overallprogressparts() builds its pieces with bytesfraction() and durationtext(), and
// overallprogress() joins them. For a result or a dry run's plan, runcounts() collects its pieces
// the same way. Pieces that do not apply are left out, so a text can be shorter or empty.
QString bytesfraction(qint64 part, qint64 whole)
{
    const QString parttext = bytestext(part);
    const QString wholetext = bytestext(whole);
    // Everything after the first space is the unit: "1.2 MB" and "4.5 MB" share "MB", which is
    // then written once, as "1.2/4.5 MB".
    const QString unit = wholetext.section(QLatin1Char(' '), 1);
    if (parttext.section(QLatin1Char(' '), 1) == unit)
        return parttext.section(QLatin1Char(' '), 0, 0) + QLatin1Char('/') + wholetext;
    return parttext + QLatin1Char('/') + wholetext;
}

QString durationtext(double seconds)
{
    // Rounded up before the ranges are chosen, so 0.2 gives "1 s", and 59.5 becomes 60 and reads
    // "1:00", not "60 s".
    const qint64 whole = qint64(std::ceil(seconds));
    if (whole < 60)
        return QStringLiteral("%1 s").arg(whole);
    if (whole < 3600)
        return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
    // 3723 seconds: 3723 / 3600 is 1, 62 % 60 is 2 and 3723 % 60 is 3, padded to "1:02:03".
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600)
        .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString activitytext(const RunProgress &progress)
{
    switch (progress.activity) {
    case RunProgress::Activity::DeviceWait:
        return QStringLiteral("Waiting for the device: %1 is talking to it").arg(progress.subject);
    case RunProgress::Activity::Connecting:
        return QStringLiteral("Connecting to ") + progress.subject;
    case RunProgress::Activity::Listing:
        return QStringLiteral("List ") + progress.subject;
    case RunProgress::Activity::Downloading:
        return QStringLiteral("Down ") + progress.subject;
    case RunProgress::Activity::Uploading:
        return QStringLiteral("Up ") + progress.subject;
    }
    return {};
}

QStringList overallprogressparts(const RunProgress &progress)
{
    if (!progress.planned || progress.filestofetch <= 0)
        return {};
    QStringList parts;
    parts << QStringLiteral("%1/%2 files").arg(progress.filesdone).arg(progress.filestofetch);
    if (progress.bytestofetch > 0)
        parts << bytesfraction(progress.bytesdone, progress.bytestofetch);
    // A negative value gives no time at all, while 0 still reads "0 s left".
    if (progress.secondsleft >= 0)
        parts << QStringLiteral("%1 left").arg(durationtext(double(progress.secondsleft)));
    return parts;
}

QString overallprogress(const RunProgress &progress)
{
    return overallprogressparts(progress).join(QStringLiteral(", "));
}

QString runcounts(const RunStats &stats, bool withbytes)
{
    const auto bytes = [withbytes](qint64 count) {
        return withbytes ? QStringLiteral(" (%1)").arg(bytestext(count)) : QString();
    };
    QStringList parts;
    const auto add = [&parts](int count, const QString &words) {
        if (count > 0)
            parts << words.arg(count);
    };
    if (stats.dryrun) {
        // Files in tocheck are part of tofetch but are counted as already here: with tofetch 5,
        // tocheck 2 and present 10 the text says 3 to download and 12 already here.
        if (stats.tofetch - stats.tocheck > 0)
            parts << QStringLiteral("%1 to download%2").arg(QString::number(stats.tofetch - stats.tocheck), bytes(stats.tofetchbytes));
        add(stats.present + stats.tocheck, QStringLiteral("%1 already here"));
        add(stats.uploadsoffered, QStringLiteral("%1 to upload"));
        return parts.isEmpty() ? QStringLiteral("nothing to download") : parts.join(QStringLiteral(", "));
    }
    if (stats.downloaded > 0)
        parts << QStringLiteral("%1 downloaded%2").arg(QString::number(stats.downloaded), bytes(stats.downloadedbytes));
    add(stats.present, QStringLiteral("%1 already here"));
    add(stats.refused, QStringLiteral("%1 refused"));
    add(stats.failed, QStringLiteral("%1 failed"));
    add(stats.unverified, QStringLiteral("%1 unverified"));
    add(stats.uploaded, QStringLiteral("%1 uploaded"));
    add(stats.unconfirmed, QStringLiteral("%1 sent, not confirmed"));
    // Two counts share one phrase: 1 refused and 2 failed read "3 uploads refused or failed".
    add(stats.uploadsrefused + stats.uploadsfailed, QStringLiteral("%1 uploads refused or failed"));
    return parts.isEmpty() ? QStringLiteral("nothing downloaded") : parts.join(QStringLiteral(", "));
}
