#include "progressline.h"

#include <QStringList>

#include <cmath>

namespace {

const QChar ellipsis(0x2026);

// The status with the part after its first word (a file name or a folder)
// shortened in the middle to at most width characters.
QString elidestatus(const QString &status, int width)
{
    if (status.size() <= width)
        return status;
    const qsizetype space = status.indexOf(QLatin1Char(' '));
    const qsizetype keep = space >= 0 && space + 4 <= width ? space + 1 : 0;
    const int room = width - int(keep) - 1;
    if (room < 2)
        return status.left(qMax(0, width));
    const QString name = status.mid(keep);
    const int tail = room / 2;
    return status.left(keep) + name.left(room - tail) + ellipsis + name.right(tail);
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

// "1.2/4.5 MB", or "500.0 kB/1.0 MB" when the units differ.
QString fractiontext(qint64 part, qint64 whole)
{
    const QString parttext = bytestext(part);
    const QString wholetext = bytestext(whole);
    const QString unit = wholetext.section(QLatin1Char(' '), 1);
    if (parttext.section(QLatin1Char(' '), 1) == unit)
        return parttext.section(QLatin1Char(' '), 0, 0) + QLatin1Char('/') + wholetext;
    return parttext + QLatin1Char('/') + wholetext;
}

} // namespace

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

QString progressline(const ProgressFigures &figures, int columns)
{
    // Figures in the order they are given up when the line is too narrow: last first.
    QStringList parts;
    if (figures.filetotal > 0)
        parts << fractiontext(figures.filebytes, figures.filetotal);
    if (figures.planned && figures.filestofetch > 0) {
        parts << QStringLiteral("all ") + fractiontext(figures.donebytes, figures.plannedbytes);
        parts << QStringLiteral("%1/%2 files").arg(figures.filesdone).arg(figures.filestofetch);
        if (figures.bytespersecond > 0) {
            const qint64 left = qMax<qint64>(0, figures.plannedbytes - figures.donebytes);
            parts << QStringLiteral("ETA %1").arg(durationtext(left / figures.bytespersecond));
            parts << QStringLiteral("%1/s").arg(bytestext(qint64(figures.bytespersecond)));
        }
    }

    const int width = columns - 1;
    // The status keeps at least its first word and a few characters of its name.
    const int statusminimum = qMin<int>(int(figures.status.size()), 16);
    const QString separator = QStringLiteral("  ");
    QString tail;
    while (true) {
        tail = parts.isEmpty() ? QString() : separator + parts.join(separator);
        if (parts.isEmpty() || statusminimum + tail.size() <= width)
            break;
        parts.removeLast();
    }
    const QString line = elidestatus(figures.status, width - int(tail.size())) + tail;
    return line.left(qMax(0, width));
}
