// SPDX-License-Identifier: GPL-3.0-or-later
#include "logview.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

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
    // The view follows the newest line until it is scrolled away from it,
    // also when a scroll bar appearing makes the room for the text smaller.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { following = value == verticalScrollBar()->maximum(); });
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (following)
            verticalScrollBar()->setValue(maximum);
    });
}

void LogView::appendLine(const QString &line)
{
    if (suspenddepth > 0)
        pendinglines.append(line);
    else
        insertLines(line);
}

void LogView::clearLines()
{
    pendinglines.clear();
    clear();
    empty = true;
    following = true;
}

QStringList LogView::lines() const
{
    QStringList result;
    if (!empty) {
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
            result.append(block.text());
    }
    result.append(pendinglines);
    return result;
}

void LogView::suspendRepaint()
{
    ++suspenddepth;
}

void LogView::resumeRepaint()
{
    if (suspenddepth == 0 || --suspenddepth > 0)
        return;
    if (!pendinglines.isEmpty()) {
        insertLines(pendinglines.join(QLatin1Char('\n')));
        pendinglines.clear();
    }
}

// Text with "\n" between lines; each "\n" starts a new block.
void LogView::insertLines(const QString &text)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    if (!empty)
        cursor.insertBlock();
    cursor.insertText(text);
    empty = false;
    if (following)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogView::scrollToEnd()
{
    following = true;
    horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
