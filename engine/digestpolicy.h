#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What a download's digest check means for the file, over a run. A device may
// give each file's MD5 after the announced length; bytes that do not have it
// are fetched once more. When the second fetch brings the same bytes and the
// same mismatch, the device's field may be something other than the content's
// digest: if no file of the run has had its digest yet, the files are mirrored
// without the check for the rest of the run (with one warning); otherwise the
// file failed.
class DigestPolicy
{
public:
    enum class Verdict {
        Store,   // keep what was received (verified, or nothing to check)
        Refetch, // ask for the file once more
        Fail,    // the file failed: its bytes did not have the device's digest twice
    };

    void startrun();

    // The digest a download reply gave, when the run still checks digests.
    std::optional<QByteArray> tocheck(const std::optional<QByteArray> &given) const;
    // Bytes with this MD5 are stored for the file being fetched again, though
    // they miss the device's digest (empty when none are).
    QByteArray acceptedonrefetch(const std::optional<QByteArray> &given) const;

    // A download ended whole: its bytes' digest against the device's.
    Verdict verified();
    Verdict mismatched(const QByteArray &given, const QByteArray &received);
    // The fetch once more brought the same bytes and the same mismatch, and
    // they were stored: true once per run, when the warning is due.
    bool acceptedunverified();
    // Nothing more of this file: the next download starts afresh.
    void filedone();

    bool checking() const { return !untrusted; }

private:
    bool proven = false;    // a file of this run had the device's digest
    bool untrusted = false; // the device's field is not its files' digest
    bool warned = false;
    // The first fetch of the file being fetched again.
    bool refetching = false;
    QByteArray firstgiven;
    QByteArray firstreceived;
};
