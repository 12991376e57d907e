// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>

#include <deque>

// The window's log: one line per entry, read-only, without border or word
// wrap; scroll bars appear when the text is larger than the view. Lines
// wait in a queue until flush() puts them in, in one piece with the repaint
// held, so that a run of thousands of files costs a few dozen inserts a
// second, not one each. The view holds the newest shownlimit lines (lines
// queued beyond that are never put in: they would only scroll out again);
// every line since the log was last cleared stays in lines() and logfile().
class LogView : public QPlainTextEdit
{
    Q_OBJECT

public:
    // Socket states and such are shown greyed, lines that say something went wrong in red.
    enum class Kind { Plain, Detail, Error };

    static constexpr int shownlimit = 20000;

    explicit LogView(QWidget *parent = nullptr);

    void appendLine(const QString &line, Kind kind = Kind::Plain);
    // A new log begins. What the view shows stays until the next flush, so
    // that keepprevious() can still bring the old lines back.
    void clearLines();
    // The log cleared last is the log again, followed by what came since.
    void keepprevious();
    QStringList lines() const;
    int linecount() const { return count; }
    // The lines as log.txt holds them: UTF-8, each ended by CR LF.
    const QByteArray &logfile() const { return all; }

    // Puts the queued lines into the view, oldest first, at most most of them
    // (none: all).
    void flush(int most = -1);
    bool pending() const { return clearpending || !queue.empty(); }

    // Shows the newest lines, from their start.
    void scrollToEnd();

private:
    struct Queued
    {
        QString line;
        Kind kind;
    };

    std::deque<Queued> queue;
    QByteArray all;
    int count = 0;
    // The log before the last clear, and its lines still to go into the view,
    // until the next clear or keepprevious().
    QByteArray previous;
    int previouscount = 0;
    std::deque<Queued> previousqueue;
    bool previousclearpending = false;
    bool restorable = false;
    bool clearpending = false; // the view shows a log cleared since
    bool empty = true;
    bool following = true; // the newest line is in view, and stays so as lines come
};
