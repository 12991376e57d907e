#include "terminalview.h"

#include "filerecord.h"
#include "folders.h"
#include "printable.h"
#include "progressline.h"

#include <QDir>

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

void TerminalView::appendDetail(const QString &line)
{
    if (options.verbose)
        print(out, line);
}

void TerminalView::runEnded(const RunEnd &end)
{
    runshown = false;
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

// The mirror's own path for a downloaded file; the other records as the window words them.
void TerminalView::fileDone(const FileRecord &record)
{
    if (options.keeprecords)
        runrecords.append(record);
    // Most records (files present, listed again) print nothing: the path is made only when shown.
    const auto path = [this, &record] { return printable(relativepath(record.localpath)); };
    switch (record.outcome) {
    case FileRecord::Outcome::Downloaded:
        appendLog(QStringLiteral("Downloaded: %1 (%2 bytes)").arg(path(), QString::number(record.bytes)));
        break;
    case FileRecord::Outcome::WouldDownload:
        appendLog(record.listedsize < 0
                      ? QStringLiteral("Would download: %1 (%2)").arg(path(), record.reason)
                      : QStringLiteral("Would download: %1 (%2 bytes)").arg(path(), QString::number(record.listedsize)));
        break;
    case FileRecord::Outcome::ToCheck:
        appendLog(QStringLiteral("To check: %1 (listed as empty)").arg(path()));
        break;
    case FileRecord::Outcome::Gone:
        appendLog(QStringLiteral("Not on the device any more: %1").arg(path()));
        break;
    default:
        RunView::fileDone(record);
        break;
    }
}

QString TerminalView::relativepath(const QString &localpath) const
{
    // The engine builds every local path on the target folder as normalised here.
    if (normalizedtarget.isEmpty())
        normalizedtarget = normalizepath(options.targetfolder);
    if (localpath.startsWith(normalizedtarget))
        return localpath.mid(normalizedtarget.size());
    return QDir(options.targetfolder).relativeFilePath(localpath);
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
    switch (progress.activity) {
    case RunProgress::Activity::Connecting:
        figures.status = QStringLiteral("Connecting to ") + progress.subject;
        break;
    case RunProgress::Activity::Listing:
        figures.status = QStringLiteral("List ") + progress.subject;
        break;
    case RunProgress::Activity::Downloading:
        figures.status = QStringLiteral("Down ") + progress.subject;
        break;
    case RunProgress::Activity::Uploading:
        figures.status = QStringLiteral("Up ") + progress.subject;
        break;
    }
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
