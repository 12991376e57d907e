// SPDX-License-Identifier: GPL-3.0-or-later
#include "logview.h"

#include <QColor>
#include <QPalette>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <cstddef>
#include <utility>

LogView::LogView(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setWordWrapMode(QTextOption::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setUndoRedoEnabled(false);
    setMaximumBlockCount(shownlimit);
    // The view follows the newest line until it is scrolled away from it,
    // also when a scroll bar appearing makes the room for the text smaller.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { following = value == verticalScrollBar()->maximum(); });
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (following)
            verticalScrollBar()->setValue(maximum);
    });
}

void LogView::appendLine(const QString &line, Kind kind)
{
    all += line.toUtf8();
    all += "\r\n";
    ++count;
    queue.push_back({line, kind});
    // Lines beyond what the view holds would only scroll out of it again.
    if (queue.size() > size_t(shownlimit))
        queue.pop_front();
}

void LogView::clearLines()
{
    previous = std::exchange(all, {});
    previouscount = std::exchange(count, 0);
    previousqueue = std::exchange(queue, {});
    previousclearpending = std::exchange(clearpending, true);
    restorable = true;
}

// The view still shows what it showed before the clear: the lines of the log
// before that were put in, or (when it had not been flushed since an earlier
// clear) none of them, all still queued.
void LogView::keepprevious()
{
    if (!restorable)
        return;
    restorable = false;
    all.prepend(std::exchange(previous, {}));
    count += std::exchange(previouscount, 0);
    queue.insert(queue.begin(), previousqueue.begin(), previousqueue.end());
    previousqueue.clear();
    while (queue.size() > size_t(shownlimit))
        queue.pop_front();
    clearpending = previousclearpending;
}

QStringList LogView::lines() const
{
    if (count == 0)
        return {};
    QStringList result = QString::fromUtf8(all).split(QStringLiteral("\r\n"));
    result.removeLast();
    return result;
}

void LogView::flush(int most)
{
    if (clearpending) {
        // The view no longer shows the log before: it can no longer come back.
        restorable = false;
        previous.clear();
        previousqueue.clear();
    }
    if (clearpending || queue.size() >= size_t(shownlimit)) {
        clear();
        empty = true;
        following = true;
        clearpending = false;
    }
    const size_t taken = most < 0 ? queue.size() : qMin(queue.size(), size_t(most));
    if (taken == 0)
        return;

    QTextCharFormat plain;
    QTextCharFormat detail;
    detail.setForeground(palette().color(QPalette::Disabled, QPalette::Text));
    QTextCharFormat error;
    error.setForeground(QColor(0xb0, 0x10, 0x10));

    setUpdatesEnabled(false);
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    // Lines of one kind go in as one text: each "\n" in it starts a block.
    size_t first = 0;
    while (first < taken) {
        const Kind kind = queue[first].kind;
        QString text = queue[first].line;
        size_t next = first + 1;
        for (; next < taken && queue[next].kind == kind; ++next) {
            text += QLatin1Char('\n');
            text += queue[next].line;
        }
        if (!empty)
            cursor.insertBlock();
        cursor.insertText(text, kind == Kind::Detail ? detail : kind == Kind::Error ? error : plain);
        empty = false;
        first = next;
    }
    cursor.endEditBlock();
    queue.erase(queue.begin(), queue.begin() + std::ptrdiff_t(taken));
    setUpdatesEnabled(true);
    if (following)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogView::scrollToEnd()
{
    following = true;
    horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
