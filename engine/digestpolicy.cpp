/*
 * Decides what a digest mismatch means, from what the run has shown so far. mismatched() remembers
 * the first fetch, and acceptedonrefetch() offers its bytes' digest for the second. Once
 * acceptedunverified() sets untrusted, tocheck() gives no digest until startrun().
 */
#include "digestpolicy.h"

#include <utility>

void DigestPolicy::startrun()
{
    *this = DigestPolicy{};
}

std::optional<QByteArray> DigestPolicy::tocheck(const std::optional<QByteArray> &given) const
{
    return untrusted ? std::nullopt : given;
}

QByteArray DigestPolicy::acceptedonrefetch(const std::optional<QByteArray> &given) const
{
    // Only a device that has never once given a file's true digest may have
    // a field that means something else.
    if (!refetching || proven || !given || *given != firstgiven)
        return {};
    return firstreceived;
}

DigestPolicy::Verdict DigestPolicy::verified()
{
    proven = true;
    refetching = false;
    return Verdict::Store;
}

DigestPolicy::Verdict DigestPolicy::mismatched(const QByteArray &given, const QByteArray &received)
{
    // A second mismatch in a row fails the file; filedone() in between would allow another
    // refetch.
    if (refetching) {
        refetching = false;
        return Verdict::Fail;
    }
    refetching = true;
    firstgiven = given;
    firstreceived = received;
    return Verdict::Refetch;
}

bool DigestPolicy::acceptedunverified()
{
    refetching = false;
    untrusted = true;
    return !std::exchange(warned, true);
}

void DigestPolicy::filedone()
{
    refetching = false;
}
