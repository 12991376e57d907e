// SPDX-License-Identifier: GPL-3.0-or-later
#include "digestworker.h"

#include "localfiles.h"

#include <QMutex>
#include <QMutexLocker>

// Hashes a batch of files on pool threads and hands the results over on the worker's own thread.
// start() drops the batch before it and queues a task per path; the task that brings remaining to
// 0 queues finish(), which calls done only if its batch is still the running one. The mutex guards
// results, which stand in the order the tasks ended, not that of the paths.
struct DigestWorker::Batch
{
    Done done;
    std::atomic<bool> cancelled = false;
    std::atomic<int> remaining = 0;
    QMutex mutex;
    QList<Result> results;
};

DigestWorker::DigestWorker(QObject *parent) : QObject(parent)
{
}

DigestWorker::~DigestWorker()
{
    // A task still reading stops at its next piece; none outlives the worker.
    cancel();
    pool.waitForDone();
}

void DigestWorker::start(const QStringList &paths, Done done)
{
    cancel();
    auto batch = std::make_shared<Batch>();
    batch->done = std::move(done);
    batch->remaining = int(paths.size());
    running = batch;
    // With no task to count down, finish() is queued here, so done never runs inside start().
    if (paths.isEmpty()) {
        QMetaObject::invokeMethod(this, [this, batch] { finish(batch); }, Qt::QueuedConnection);
        return;
    }
    for (const QString &path : paths) {
        pool.start([this, batch, path] {
            Result result;
            result.path = path;
            result.identity = fileidentity(path);
            if (result.identity)
                result.digest = filemd5(path, &batch->cancelled).value_or(QByteArray());
            {
                const QMutexLocker locker(&batch->mutex);
                batch->results.append(result);
            }
            if (--batch->remaining == 0)
                QMetaObject::invokeMethod(this, [this, batch] { finish(batch); }, Qt::QueuedConnection);
        });
    }
}

void DigestWorker::cancel()
{
    if (running)
        running->cancelled = true;
    running.reset();
}

void DigestWorker::finish(const std::shared_ptr<Batch> &batch)
{
    if (batch != running || batch->cancelled)
        return;
    // Cleared before done is called, so done may itself start the next batch.
    running.reset();
    QList<Result> results;
    {
        const QMutexLocker locker(&batch->mutex);
        results = batch->results;
    }
    batch->done(results);
}
