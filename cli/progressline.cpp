// SPDX-License-Identifier: GPL-3.0-or-later
#include "progressline.h"

#include <QStringList>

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

} // namespace

QString progressline(const ProgressFigures &figures, int columns)
{
    // Figures in the order they are given up when the line is too narrow: last first.
    QStringList parts;
    if (figures.filetotal > 0)
        parts << bytesfraction(figures.filebytes, figures.filetotal);
    if (figures.planned && figures.filestofetch > 0) {
        parts << QStringLiteral("all ") + bytesfraction(figures.donebytes, figures.plannedbytes);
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
