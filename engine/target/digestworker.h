// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "digestcache.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Computes MD5 digests off the event thread, a file per pool thread, and hands
// the results back through the event loop, so that hashing a music library
// never stops the window or the connections. A batch that is cancelled (its
// run ended) hands back nothing.
class DigestWorker : public QObject
{
    Q_OBJECT

public:
    struct Result
    {
        QString path;
        std::optional<FileIdentity> identity; // as found before reading; none when the file is not there
        QByteArray digest;                    // empty when the file could not be read whole
    };
    using Done = std::function<void(const QList<Result> &)>;

    explicit DigestWorker(QObject *parent = nullptr);
    ~DigestWorker() override;

    // Hashes every path; done runs on this object's thread once all are through.
    void start(const QStringList &paths, Done done);
    void cancel();

private:
    struct Batch;
    void finish(const std::shared_ptr<Batch> &batch);

    QThreadPool pool;
    std::shared_ptr<Batch> running;
};
