// SPDX-License-Identifier: GPL-3.0-or-later
#include "fetchpolicy.h"

void FetchPolicy::startrun(DigestEvidence evidence)
{
    *this = FetchPolicy{};
    known = evidence;
}

void FetchPolicy::prove()
{
    if (known == DigestEvidence::IsDigest)
        return;
    known = DigestEvidence::IsDigest;
    changed = true;
    provennews = true;
}

FetchPolicy::Verdict FetchPolicy::judge(const Fetch &fetch)
{
    const bool firstfetch = doubtful == 0 && !firstclean && !askedagain;
    askedagain = true;
    // A file that cannot be stored, whatever its bytes, is not fetched again;
    // one that came short of its listed length is, once, when that may have
    // been another request's answer.
    if (!fetch.failure.isEmpty()) {
        if (fetch.shortoflisted && fetch.lengthdiffers && firstfetch)
            return {Verdict::Refetch, 1, fetch.failure};
        return {Verdict::Fail, 0, fetch.failure};
    }
    const bool checkable = fetch.field.has_value();
    // Bytes that have the device's MD5 are the file's, whatever came around them.
    if (checkable && fetch.received == *fetch.field) {
        prove();
        return {Verdict::StoreVerified, 0, {}};
    }
    if (!fetch.cleanedges || (fetch.lengthdiffers && firstfetch)) {
        // Whose bytes these are cannot be told: the transfer may have begun
        // with another's, or lost its own tail to what came after it.
        if (++doubtful >= maxdoubtfulfetches) {
            return {Verdict::Fail, 0,
                    QStringLiteral("each of %1 fetches came with bytes around it that may not be its own, so whose "
                                   "bytes they are cannot be told")
                        .arg(doubtful)};
        }
        int quiet = 1;
        for (int i = 1; i < doubtful; ++i)
            quiet *= 4;
        return {Verdict::Refetch, quiet, QStringLiteral("bytes came around it that may not be its own")};
    }
    if (!checkable || known == DigestEvidence::NotDigest)
        return {Verdict::StoreUnchecked, 0, {}};

    if (!firstclean) {
        firstclean = fetch;
        return {Verdict::Refetch, 1,
                QStringLiteral("its bytes do not have the MD5 digest the device gave (%1, not %2)")
                    .arg(QString::fromLatin1(fetch.received), QString::fromLatin1(*fetch.field))};
    }
    const Fetch first = *std::exchange(firstclean, std::nullopt);
    if (fetch.received != first.received) {
        return {Verdict::Fail, 0,
                QStringLiteral("two fetches brought different bytes, and neither had the MD5 digest the device "
                               "gave")};
    }
    if (*fetch.field != *first.field) {
        // An MD5 cannot change while the bytes stay the same.
        if (known == DigestEvidence::IsDigest) {
            return {Verdict::Fail, 0,
                    QStringLiteral("the device gave another digest for the same bytes (%1, then %2), though it "
                                   "has given true digests before")
                        .arg(QString::fromLatin1(*first.field), QString::fromLatin1(*fetch.field))};
        }
        known = DigestEvidence::NotDigest;
        changed = true;
        notdigestnews = true;
        return {Verdict::StoreUnchecked, 0, {}};
    }
    if (known == DigestEvidence::IsDigest) {
        return {Verdict::Fail, 0,
                QStringLiteral("its bytes did not have the MD5 digest the device gave (%1, not %2), twice")
                    .arg(QString::fromLatin1(fetch.received), QString::fromLatin1(*fetch.field))};
    }
    return {Verdict::StoreUnverified, 0, {}};
}

void FetchPolicy::filedone()
{
    doubtful = 0;
    firstclean.reset();
    askedagain = false;
}

QString digestevidencename(DigestEvidence evidence)
{
    switch (evidence) {
    case DigestEvidence::Unknown: return QStringLiteral("unknown");
    case DigestEvidence::IsDigest: return QStringLiteral("digest");
    case DigestEvidence::NotDigest: return QStringLiteral("no-digest");
    }
    return {};
}

std::optional<DigestEvidence> digestevidencenamed(QStringView name)
{
    for (const DigestEvidence evidence : {DigestEvidence::Unknown, DigestEvidence::IsDigest, DigestEvidence::NotDigest}) {
        if (name == digestevidencename(evidence))
            return evidence;
    }
    return std::nullopt;
}
