/*
 * Hashes a list of files on pool threads and hands over all results in one call. start() makes one
 * task per path; the tasks share a Batch, and the one that brings its count to zero queues
 * finish() to the worker's own thread. running names the current batch, so one that was cancelled
 * or replaced never reports.
 */
#include "digestworker.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

struct DigestWorker::Batch
{
    Done done;
    std::atomic<bool> cancelled = false;
    std::atomic<int> remaining = 0;
    QMutex mutex;
    QList<Result> results;
};

// Gives no digest when the file cannot be read or stop is set. An empty file does get one, that of
// zero bytes.
std::optional<QByteArray> hashfile(const QString &path, const std::atomic<bool> &stop)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    while (!stop.load(std::memory_order_relaxed)) {
        const qint64 count = file.read(buffer.data(), buffer.size());
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            return hash.result().toHex().toUpper();
        hash.addData(QByteArrayView(buffer.constData(), count));
    }
    return std::nullopt;
}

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
    if (paths.isEmpty()) {
        QMetaObject::invokeMethod(this, [this, batch] { finish(batch); }, Qt::QueuedConnection);
        return;
    }
    for (const QString &path : paths) {
        pool.start([this, batch, path] {
            Result result;
            result.path = path;
            result.identity = fileidentity(path);
            // A file that fails still adds a result, with an empty digest.
            if (result.identity)
                result.digest = hashfile(path, batch->cancelled).value_or(QByteArray());
            {
                const QMutexLocker locker(&batch->mutex);
                batch->results.append(result);
            }
            // The decrement is atomic, so exactly one task sees zero, after every result is in.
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
    // Cleared before done is called, so the callback can start a new batch.
    running.reset();
    QList<Result> results;
    {
        const QMutexLocker locker(&batch->mutex);
        results = batch->results;
    }
    batch->done(results);
}
