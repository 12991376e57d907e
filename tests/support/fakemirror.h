// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mirrorfiles.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <utility>

// A local mirror that lives in memory, for plans tested without a disk:
// files are paths with lengths (and digests where a test gives them), folders
// that take no files are named with why, and what the planner asks of it is
// kept for the test to read.
class FakeMirror : public MirrorFiles
{
public:
    // What stands in the mirror: path -> length.
    QHash<QString, qint64> files;
    // Digests of local files the cache knows: path -> MD5.
    QHash<QString, QByteArray> digests;
    // Folders (with their "/") that take no files, and why.
    QHash<QString, QString> unusable;
    // A folder below which the target's own file system takes no file at all.
    QString fullbelow;
    // What the planner did with it.
    QStringList madefolders;
    QStringList keptlistings;
    QList<QByteArray> gonebefore;
    QList<QByteArray> gonenow;
    int undone = 0;
    int released = 0;

    LocalFile look(const QString &folder, const QString &name) override
    {
        const auto found = files.constFind(folder + name);
        return found == files.cend() ? LocalFile{} : LocalFile{true, *found};
    }
    void lookdone() override { }
    qint64 filesize(const QString &path) override { return files.value(path, -1); }
    void walkfiles(const QString &root, const std::function<void(const QString &, const QString &)> &found) override
    {
        QStringList paths = files.keys();
        paths.sort();
        for (const QString &path : paths) {
            if (path.startsWith(root)) {
                const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
                found(path.left(slash + 1), path.mid(slash + 1));
            }
        }
    }
    QList<LocalFileEntry> listfiles(const QString &folder) override
    {
        QList<LocalFileEntry> entries;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (it.key().startsWith(folder) && !it.key().mid(folder.size()).contains(QLatin1Char('/')))
                entries.append({it.key().mid(folder.size()), it.value()});
        }
        return entries;
    }
    Readiness readyfolder(const QString &directory) override
    {
        if (!fullbelow.isEmpty() && directory.startsWith(fullbelow))
            return {Readiness::Stops, QStringLiteral("its folder cannot be used: No space left on device"), 28};
        for (auto it = unusable.cbegin(); it != unusable.cend(); ++it) {
            if (directory.startsWith(it.key()))
                return {Readiness::Fails, QStringLiteral("its folder cannot be used: ") + it.value(), 13};
        }
        madefolders << directory;
        return {};
    }
    void notefailed(const QString &directory, const QString &, const QString &why) override
    {
        unusable.insert(directory, why);
    }
    void makefolder(const QString &path) override { madefolders << path; }
    QString keeplisting(const QByteArray &listing) override
    {
        keptlistings << QString::fromUtf8(listing.left(20));
        return {};
    }
    VersionKeeper &versions() override { return keeper; }
    VersionKeeper::Pruned prune(int) override { return {}; }
    QString undo(HeldCopy &) override
    {
        ++undone;
        return {};
    }
    void release(HeldCopy &) override { ++released; }
    QList<QByteArray> gonenamed() override { return gonebefore; }
    QString remembergone(const QList<QByteArray> &paths) override
    {
        gonenow = paths;
        return {};
    }
    QString loaddigests() override { return {}; }
    std::optional<QByteArray> knowndigest(const QString &path) override
    {
        if (!files.contains(path) || !digests.contains(path))
            return std::nullopt;
        return digests.value(path);
    }
    bool digestunknown(const QString &path) override { return files.contains(path) && !digests.contains(path); }
    // Digests are read when the test says so (readpending()), as the digest of the path's own text.
    void readdigests(const QStringList &paths, std::function<void()> then) override
    {
        pendingpaths = paths;
        pending = std::move(then);
    }
    bool readpending()
    {
        if (!pending)
            return false;
        for (const QString &path : std::as_const(pendingpaths))
            digests.insert(path, QByteArray::number(qHash(path), 16).rightJustified(32, '0').toUpper());
        std::exchange(pending, nullptr)();
        return true;
    }
    void canceldigests() override { }
    QString savedigests() override { return {}; }

private:
    VersionKeeper keeper;
    QStringList pendingpaths;
    std::function<void()> pending;
};
