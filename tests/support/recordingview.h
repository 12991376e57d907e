// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "runview.h"

#include <QList>
#include <QStringList>

// A run view that keeps every record the engine hands it, for tests to read.
class RecordingView : public RunView
{
public:
    void runStarted(const RunStart &start) override
    {
        starts << start;
        log.clear();
        errors.clear();
    }
    void logLine(const LogLine &line) override
    {
        log << line.text;
        if (line.kind == LogLine::Kind::Error)
            errors << line.text;
        else if (line.kind == LogLine::Kind::Detail)
            details << line.text;
    }
    bool wantsQuietRecords() const override { return true; }
    void fileDone(const FileRecord &record) override
    {
        records << record;
        RunView::fileDone(record);
    }
    void runProgress(const RunProgress &progress) override { progresses << progress; }
    void runEnded(const RunEnd &end) override
    {
        ends << end;
        RunView::runEnded(end);
    }

    // Log lines that start with the given text.
    QStringList linesStartingWith(const QString &prefix) const
    {
        QStringList found;
        for (const QString &line : log) {
            if (line.startsWith(prefix))
                found << line;
        }
        return found;
    }

    // The latest run's log, every line in order; a run's start empties it.
    QStringList log;
    // Its lines that say something went wrong, and the detail lines.
    QStringList errors;
    QStringList details;
    QList<RunStart> starts;
    QList<FileRecord> records;
    QList<RunProgress> progresses;
    QList<RunEnd> ends;
};
