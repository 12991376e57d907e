// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminalview.h"

#include "filerecord.h"
#include "printable.h"
#include "progressline.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr qint64 redrawintervalms = 100;

int terminalcolumns()
{
    winsize size = {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    return ok && columns > 0 ? columns : 80;
}

} // namespace

TerminalView::TerminalView(const Options &options)
    : options(options)
    , out(options.logtostderr ? stderr : stdout)
    , err(stderr)
    // Two streams on standard error must give up each line at once to keep their order.
    , outisterminal(options.logtostderr || ::isatty(STDOUT_FILENO) == 1)
{
}

void TerminalView::print(QTextStream &stream, const QString &line)
{
    clearProgress();
    // Into a file or a pipe, log lines go in blocks, not one write each; an
    // error line still comes after the log lines before it.
    if (&stream == &err)
        out.flush();
    stream << line << '\n';
    if (&stream == &err || outisterminal)
        stream.flush();
}

void TerminalView::appendLog(const QString &line)
{
    if (!options.quiet)
        print(out, line);
}

void TerminalView::appendError(const QString &line)
{
    print(err, line);
}

void TerminalView::logLine(const LogLine &line)
{
    switch (line.kind) {
    case LogLine::Kind::Plain:
        appendLog(line.text);
        break;
    case LogLine::Kind::Error:
        // A run that cannot start says why before it has begun: the program's own words.
        if (inrun)
            appendError(line.text);
        else
            showError(line.text);
        break;
    case LogLine::Kind::Detail:
        if (options.verbose)
            print(out, line.text);
        break;
    }
}

void TerminalView::runStarted(const RunStart &)
{
    inrun = true;
    runrecords.clear();
}

void TerminalView::runEnded(const RunEnd &end)
{
    runshown = false;
    inrun = false;
    // The summary counts each file once; the listings named some more than once.
    if (end.stats.listedagain > 0)
        logLine(LogLine::detail(QStringLiteral("%1 files were listed again by the listing of a folder that holds their own "
                                    "(/eTablet/ holds /eTablet/var/ebook/); they are counted once.")
                         .arg(end.stats.listedagain)));
    // The one line besides the errors that --quiet keeps.
    print(out, end.summaryline());
    out.flush();
}

void TerminalView::appendNotice(const QString &line)
{
    appendLog(line);
    out.flush();
}

void TerminalView::showError(const QString &message)
{
    print(err, QStringLiteral("vellumsync-cli: ") + message);
}

void TerminalView::fileDone(const FileRecord &record)
{
    if (options.keeprecords)
        runrecords.append(record);
    RunView::fileDone(record);
}

void TerminalView::runProgress(const RunProgress &now)
{
    const bool changed = now.activity != progress.activity || now.subject != progress.subject;
    progress = now;
    runshown = true;
    // A new transfer is drawn at once; bytes a few times a second.
    if (changed)
        redrawclock.invalidate();
    drawProgress();
}

void TerminalView::showStatusLine(const QString &text)
{
    if (!showsStatusLine())
        return;
    // What comes first counts most here: the line is shortened at its end.
    const int width = terminalcolumns() - 1;
    err << "\r\x1b[K" << (text.size() <= width ? text : text.left(qMax(0, width - 1)) + QChar(0x2026));
    err.flush();
    progressshown = true;
}

void TerminalView::clearProgress()
{
    if (!progressshown)
        return;
    err << "\r\x1b[K";
    err.flush();
    progressshown = false;
}

void TerminalView::drawProgress()
{
    // Once the run has ended, its last status ("Failed: ...") is said by the error lines.
    if (!options.progress || options.quiet || !runshown)
        return;
    if (redrawclock.isValid() && redrawclock.elapsed() < redrawintervalms)
        return;
    redrawclock.start();

    ProgressFigures figures;
    figures.status = activitytext(progress);
    figures.filebytes = progress.transferdone;
    figures.filetotal = progress.transfertotal;
    figures.planned = progress.planned;
    figures.donebytes = progress.bytesdone;
    figures.plannedbytes = progress.bytestofetch;
    figures.filesdone = progress.filesdone;
    figures.filestofetch = progress.filestofetch;
    figures.bytespersecond = progress.bytespersecond;

    err << "\r\x1b[K" << progressline(figures, terminalcolumns());
    err.flush();
    progressshown = true;
}
