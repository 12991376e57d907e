// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "digestcache.h"
#include "digestworker.h"
#include "fetchpolicy.h"
#include "mirrorfiles.h"
#include "targetlock.h"
#include "targettree.h"
#include "versionkeeper.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>

// The local mirror of one run: the target folder, taken once the device has
// greeted a run that writes (its own folder made, its lock taken, its tree
// opened, all once), and everything the run reads and writes there: the
// local copies of listed files, the folders downloads go into, earlier copies
// kept and held, the digest cache, and the tool's small files.
class LocalMirror : public MirrorFiles
{
public:
    enum class Hold {
        Held,   // the run holds the target: it may write there
        Busy,   // another run holds it: see holder() and message()
        Failed, // the target takes no files, or its lock cannot be used: see message()
    };

    LocalMirror() = default;
    LocalMirror(const LocalMirror &) = delete;
    LocalMirror &operator=(const LocalMirror &) = delete;

    // A new run into targetfolder, started at start: nothing is made or opened yet.
    void startrun(const QString &targetfolder, const QDateTime &start);
    Hold hold();
    // The run has ended: what it read off the event thread is dropped, the target let go.
    void release();
    bool held() const { return lock.taken() && targettree.isopen(); }
    const QString &message() const { return refusal; }
    const TargetLock::Holder &holder() const { return lock.holder(); }
    // Files an interrupted run left staged, removed when the target was taken.
    int stalefiles() const { return targettree.stalefiles(); }
    // The target as downloads write into it.
    TargetTree &tree() { return targettree; }

    // What earlier runs into this target learned of the device with this key.
    DigestEvidence recalldevice(const QByteArray &key) const;
    QString rememberdevice(const QByteArray &key, DigestEvidence evidence);

    LocalFile look(const QString &folder, const QString &name) override;
    void lookdone() override;
    qint64 filesize(const QString &path) override;
    void walkfiles(const QString &root, const std::function<void(const QString &, const QString &)> &found) override;
    QList<LocalFileEntry> listfiles(const QString &folder) override;
    Readiness readyfolder(const QString &directory) override;
    void notefailed(const QString &directory, const QString &filesystem, const QString &why) override;
    void makefolder(const QString &path) override;
    QString keeplisting(const QByteArray &listing) override;
    VersionKeeper &versions() override { return keeper; }
    VersionKeeper::Pruned prune(int keepruns) override;
    QString undo(HeldCopy &held) override;
    void release(HeldCopy &held) override;
    QList<QByteArray> gonenamed() override;
    QString remembergone(const QList<QByteArray> &paths) override;
    QString loaddigests() override;
    std::optional<QByteArray> knowndigest(const QString &path) override;
    bool digestunknown(const QString &path) override;
    void readdigests(const QStringList &paths, std::function<void()> then) override;
    void canceldigests() override;
    QString savedigests() override;

private:
    QString target;
    TargetLock lock;
    TargetTree targettree;
    VersionKeeper keeper;
    DigestCache digestcache;
    DigestWorker digestworker;
    std::optional<FolderLookup> lookup;
    QHash<QString, QString> badfilesystems; // file systems below the target that took no file, and why
    QString refusal;
};
