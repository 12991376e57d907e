// SPDX-License-Identifier: GPL-3.0-or-later
#include "heldrunview.h"

#include <utility>

HeldRunView::HeldRunView(RunView &view) : view(view)
{
}

void HeldRunView::hold()
{
    kept.clear();
    held = true;
}

void HeldRunView::release()
{
    held = false;
    // A call passed on may start the next try, which holds again: what was kept goes first.
    const std::vector<std::function<void()>> calls = std::exchange(kept, {});
    for (const std::function<void()> &call : calls)
        call();
}

void HeldRunView::drop()
{
    kept.clear();
    held = false;
}


void HeldRunView::appendLog(const QString &line)
{
    if (held)
        kept.push_back([this, line] { view.appendLog(line); });
    else
        view.appendLog(line);
}

void HeldRunView::clearLog()
{
    if (held)
        kept.push_back([this] { view.clearLog(); });
    else
        view.clearLog();
}

void HeldRunView::appendError(const QString &line)
{
    if (held)
        kept.push_back([this, line] { view.appendError(line); });
    else
        view.appendError(line);
}

void HeldRunView::appendDetail(const QString &line)
{
    if (held)
        kept.push_back([this, line] { view.appendDetail(line); });
    else
        view.appendDetail(line);
}

void HeldRunView::suspendLogRepaint()
{
    if (held)
        kept.push_back([this] { view.suspendLogRepaint(); });
    else
        view.suspendLogRepaint();
}

void HeldRunView::resumeLogRepaint()
{
    if (held)
        kept.push_back([this] { view.resumeLogRepaint(); });
    else
        view.resumeLogRepaint();
}

void HeldRunView::setStatus(const QString &text)
{
    if (!held)
        view.setStatus(text);
}

void HeldRunView::setProgressMaximum(qint64 maximum)
{
    if (!held)
        view.setProgressMaximum(maximum);
}

void HeldRunView::setProgressPosition(qint64 position)
{
    if (!held)
        view.setProgressPosition(position);
}

void HeldRunView::addProgress(qint64 delta)
{
    if (!held)
        view.addProgress(delta);
}

void HeldRunView::fileDone(const FileRecord &record)
{
    if (held)
        kept.push_back([this, record] { view.fileDone(record); });
    else
        view.fileDone(record);
}

void HeldRunView::runProgress(const RunProgress &progress)
{
    if (!held)
        view.runProgress(progress);
}

void HeldRunView::runEnded(const RunEnd &end)
{
    lastend = end;
    if (held)
        kept.push_back([this, end] { view.runEnded(end); });
    else
        view.runEnded(end);
}

void HeldRunView::enableStart(bool enabled)
{
    if (held)
        kept.push_back([this, enabled] { view.enableStart(enabled); });
    else
        view.enableStart(enabled);
}

void HeldRunView::showError(const QString &message)
{
    if (held)
        kept.push_back([this, message] { view.showError(message); });
    else
        view.showError(message);
}
