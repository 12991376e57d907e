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

void HeldRunView::pass(std::function<void()> call)
{
    if (held)
        kept.push_back(std::move(call));
    else
        call();
}

void HeldRunView::appendLog(const QString &line)
{
    pass([this, line] { view.appendLog(line); });
}

void HeldRunView::clearLog()
{
    pass([this] { view.clearLog(); });
}

void HeldRunView::appendError(const QString &line)
{
    pass([this, line] { view.appendError(line); });
}

void HeldRunView::appendDetail(const QString &line)
{
    pass([this, line] { view.appendDetail(line); });
}

void HeldRunView::suspendLogRepaint()
{
    pass([this] { view.suspendLogRepaint(); });
}

void HeldRunView::resumeLogRepaint()
{
    pass([this] { view.resumeLogRepaint(); });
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
    pass([this, record] { view.fileDone(record); });
}

void HeldRunView::runProgress(const RunProgress &progress)
{
    if (!held)
        view.runProgress(progress);
}

void HeldRunView::runEnded(const RunEnd &end)
{
    lastend = end;
    pass([this, end] { view.runEnded(end); });
}

void HeldRunView::enableStart(bool enabled)
{
    pass([this, enabled] { view.enableStart(enabled); });
}

void HeldRunView::showError(const QString &message)
{
    pass([this, message] { view.showError(message); });
}
