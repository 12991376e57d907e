// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>

// What a device has shown of the text after a download reply's length: 32
// hexadecimal digits that may or may not be the MD5 of the file's bytes.
enum class DigestEvidence {
    Unknown,   // no file has matched it yet, and nothing shows it is something else
    IsDigest,  // a file's bytes matched it: the device gives its files' MD5
    NotDigest, // it changed while the bytes stayed the same: it is no digest
};

// What the bytes of one fetch of a file are worth, over the fetches of the
// file and over the run. Nothing is inferred on a guess: where the evidence is
// not conclusive, the file is stored as a plain client would store it and
// named so (unverified), never taken for verified, and checking is never
// switched off on one file's word.
//
// - A fetch whose bytes have the device's digest is stored, verified, and is
//   evidence that the device gives true digests (remembered across runs).
// - A fetch with doubtful edges (the device sent more bytes around it than
//   its reply announced, or answered the request twice) may hold another
//   transfer's bytes: it is fetched again once the data connection has been
//   quiet, each time for longer, and fails when its edges are never clean.
//   So is a file's first fetch whose announced length is not the listed one:
//   a late answer to another request would look just so.
// - A clean fetch that misses the device's digest is fetched once more after
//   a quiet moment. The same bytes with another field show that the field is
//   no digest (an MD5 cannot change while the bytes stay); the same bytes and
//   the same field again are stored unverified while the device has never
//   given a true digest, and fail once it has.
class FetchPolicy
{
public:
    struct Fetch
    {
        std::optional<QByteArray> field; // the device's 32 hexadecimal digits, upper case, if it gave them
        QByteArray received;             // the MD5 of the bytes received (upper case), when a field was given
        bool cleanedges = true;          // nothing came around the transfer but its own announced bytes
        // The device announced another length than the listing gave: perhaps
        // an answer meant for another request. A file's first fetch only.
        bool lengthdiffers = false;
        QString failure; // why the bytes cannot be stored, whatever they are (too few, a local fault)
        bool shortoflisted = false; // the failure: fewer bytes than listed
    };

    struct Verdict
    {
        enum Kind {
            StoreVerified,   // the bytes have the device's digest
            StoreUnchecked,  // nothing to check them against (no field, or a field that is no digest)
            StoreUnverified, // they missed the device's field twice alike, and the device has shown no true digest yet
            Refetch,         // ask for the file again once the data connection has been quiet for `quiet` round trips
            Fail,            // `reason` says why; nothing is stored
        };
        Kind kind = StoreUnchecked;
        int quiet = 0;  // Refetch: how long the data connection must be quiet, in quiet moments (1, 4, 16 ...)
        QString reason; // Fail: why; Refetch: why, for the log
    };

    // How many times a file with doubtful edges is fetched before it fails.
    static constexpr int maxdoubtfulfetches = 5;

    // A new run, with what earlier runs learned of the device.
    void startrun(DigestEvidence known);
    DigestEvidence evidence() const { return known; }
    // Whether this run learned something of the device that the next run should know.
    bool learned() const { return changed; }

    Verdict judge(const Fetch &fetch);
    // Nothing more of this file: the next fetch is another file's first.
    void filedone();

    // True once per run, when this run showed the device's field to be no
    // digest: the log says so then.
    bool takenotdigestnews() { return std::exchange(notdigestnews, false); }
    // True once, when the device has just shown for the first time that it
    // gives true digests: files stored unverified before are checked again.
    bool takeprovennews() { return std::exchange(provennews, false); }

private:
    void prove();

    DigestEvidence known = DigestEvidence::Unknown;
    bool changed = false;
    bool notdigestnews = false;
    bool provennews = false;
    // The file being fetched again: its fetches so far.
    int doubtful = 0;                      // fetches with doubtful edges
    std::optional<Fetch> firstclean;       // its first clean fetch that missed the field
    bool askedagain = false;               // the file was fetched before
};

// The evidence as the tool's own file of what it learned keeps it: "digest", "no-digest", "unknown".
QString digestevidencename(DigestEvidence evidence);
std::optional<DigestEvidence> digestevidencenamed(QStringView name);
