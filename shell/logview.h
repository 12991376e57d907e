// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPlainTextEdit>
#include <QStringList>

// The window's log: one line per entry, read-only, without border or word
// wrap; scroll bars appear when the text is larger than the view. Lines appended while repainting is suspended are collected
// and inserted in one piece when it resumes, so a long listing stays fast.
class LogView : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit LogView(QWidget *parent = nullptr);

    void appendLine(const QString &line);
    void clearLines();
    QStringList lines() const;

    // Calls nest; the view repaints when the outermost bracket closes.
    void suspendRepaint();
    void resumeRepaint();

    // Shows the newest lines, from their start.
    void scrollToEnd();

private:
    void insertLines(const QString &text);

    QStringList pendinglines;
    int suspenddepth = 0;
    bool empty = true;
    bool following = true; // the newest line is in view, and stays so as lines come
};
