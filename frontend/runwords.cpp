#include "runwords.h"

#include <QStringList>

#include <cmath>

QString bytesfraction(qint64 part, qint64 whole)
{
    const QString parttext = bytestext(part);
    const QString wholetext = bytestext(whole);
    const QString unit = wholetext.section(QLatin1Char(' '), 1);
    if (parttext.section(QLatin1Char(' '), 1) == unit)
        return parttext.section(QLatin1Char(' '), 0, 0) + QLatin1Char('/') + wholetext;
    return parttext + QLatin1Char('/') + wholetext;
}

QString bytestext(qint64 bytes)
{
    const char *units[] = {"B", "kB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1000 && unit < 4) {
        value /= 1000;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', unit == 0 ? 0 : 1).arg(QLatin1String(units[unit]));
}

QString durationtext(double seconds)
{
    const qint64 whole = qint64(std::ceil(seconds));
    if (whole < 60)
        return QStringLiteral("%1 s").arg(whole);
    if (whole < 3600)
        return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600)
        .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QStringList overallprogressparts(const RunProgress &progress)
{
    if (!progress.planned || progress.filestofetch <= 0)
        return {};
    QStringList parts;
    parts << QStringLiteral("%1/%2 files").arg(progress.filesdone).arg(progress.filestofetch);
    if (progress.bytestofetch > 0)
        parts << bytesfraction(progress.bytesdone, progress.bytestofetch);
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
    if (stats.dryrun) {
        parts << QStringLiteral("%1 to fetch%2").arg(QString::number(stats.tofetch - stats.tocheck), bytes(stats.tofetchbytes));
        if (stats.tocheck > 0)
            parts << QStringLiteral("%1 to check").arg(stats.tocheck);
        parts << QStringLiteral("%1 present").arg(stats.present);
        if (stats.uploadsoffered > 0)
            parts << QStringLiteral("%1 to upload").arg(stats.uploadsoffered);
        return parts.join(QStringLiteral(", "));
    }
    parts << QStringLiteral("%1 fetched%2").arg(QString::number(stats.downloaded), bytes(stats.downloadedbytes));
    parts << QStringLiteral("%1 present").arg(stats.present);
    if (stats.refused > 0)
        parts << QStringLiteral("%1 refused").arg(stats.refused);
    parts << QStringLiteral("%1 failed").arg(stats.failed);
    if (stats.unverified > 0)
        parts << QStringLiteral("%1 unverified").arg(stats.unverified);
    if (stats.uploaded > 0)
        parts << QStringLiteral("%1 uploaded").arg(stats.uploaded);
    if (stats.unconfirmed > 0)
        parts << QStringLiteral("%1 sent, not confirmed").arg(stats.unconfirmed);
    if (stats.uploadsrefused + stats.uploadsfailed > 0)
        parts << QStringLiteral("%1 uploads refused or failed").arg(stats.uploadsrefused + stats.uploadsfailed);
    return parts.join(QStringLiteral(", "));
}
