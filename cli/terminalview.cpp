#include "terminalview.h"

#include "runstats.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr qint64 redrawintervalms = 100;

QString bytestext(double bytes)
{
    const char *units[] = {"B", "KB", "MB", "GB", "TB"};
    int unit = 0;
    while (bytes >= 1000 && unit < 4) {
        bytes /= 1000;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(bytes, 0, 'f', unit == 0 ? 0 : 1).arg(QLatin1String(units[unit]));
}

} // namespace

TerminalView::TerminalView(const Options &options) : options(options), out(stdout), err(stderr)
{
    clock.start();
}

void TerminalView::print(const QString &line)
{
    clearProgress();
    out << line << '\n';
    out.flush();
}

void TerminalView::appendLog(const QString &line)
{
    if (!options.quiet)
        print(line);
}

void TerminalView::appendError(const QString &line)
{
    print(line);
}

void TerminalView::printAlways(const QString &line)
{
    print(line);
}

void TerminalView::showError(const QString &message)
{
    clearProgress();
    err << "vellumsync-cli: " << message << '\n';
    err.flush();
}

void TerminalView::setStatus(const QString &text)
{
    status = text;
    drawProgress(true);
}

void TerminalView::setProgressMaximum(qint64 value)
{
    maximum = value;
}

void TerminalView::setProgressPosition(qint64 value)
{
    position = value;
}

void TerminalView::addProgress(qint64 delta)
{
    position += delta;
    transferred += delta;
    drawProgress();
}

void TerminalView::clearProgress()
{
    if (!progressshown)
        return;
    err << "\r\x1b[K";
    err.flush();
    progressshown = false;
}

void TerminalView::drawProgress(bool force)
{
    if (!options.progress)
        return;
    const qint64 now = clock.elapsed();
    if (!force && lastdraw >= 0 && now - lastdraw < redrawintervalms)
        return;
    lastdraw = now;

    const double seconds = now / 1000.0;
    const double rate = seconds > 0 ? transferred / seconds : 0;
    QString line = status.left(40);
    if (maximum > 0) {
        line += QStringLiteral("  %1/%2").arg(bytestext(position), bytestext(maximum));
        if (rate > 0 && position < maximum)
            line += QStringLiteral("  ETA %1 s").arg(std::ceil((maximum - position) / rate), 0, 'f', 0);
    }
    line += QStringLiteral("  %1/s").arg(bytestext(rate));
    if (statssource) {
        const RunStats &stats = statssource();
        line += QStringLiteral("  files %1 of %2").arg(stats.requested).arg(stats.tofetch);
    }
    err << "\r\x1b[K" << line;
    err.flush();
    progressshown = true;
}
