// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "runview.h"

#include <QList>
#include <QStringList>

// A run view that keeps everything the engine shows, for tests to read.
class RecordingView : public RunView
{
public:
    void appendLog(const QString &line) override { log << line; }
    void clearLog() override { log.clear(); }
    void suspendLogRepaint() override { ++suspended; }
    void resumeLogRepaint() override { --suspended; }
    void setStatus(const QString &text) override { status = text; }
    void setProgressMaximum(qint64 maximum) override { progressmaximum = maximum; }
    void setProgressPosition(qint64 position) override { progressposition = position; }
    void addProgress(qint64 delta) override { progressposition += delta; }
    void enableStart(bool enabled) override { startenabled = enabled; }
    void showError(const QString &message) override { errors << message; }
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

    QStringList log;
    QList<FileRecord> records;
    QList<RunProgress> progresses;
    QList<RunEnd> ends;
    QStringList errors;
    QString status;
    qint64 progressmaximum = 0;
    qint64 progressposition = 0;
    int suspended = 0;
    bool startenabled = true;
};
