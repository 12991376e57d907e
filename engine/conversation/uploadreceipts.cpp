// SPDX-License-Identifier: GPL-3.0-or-later
#include "uploadreceipts.h"

#include "protocol.h"

#include <algorithm>
#include <utility>

namespace {

// The wait for a frame after a held one: the device answers at once or not at all.
constexpr std::chrono::milliseconds shortwait(200);

// A device that has let one receipt go past the grace is given a few of its
// own round trips for each later one: enough for a device that confirms at
// once, little for one that never does.
constexpr int receiptroundtrips = 4;
constexpr std::chrono::milliseconds shortestreceiptwait(5);

// A frame's words without the digests in it, and without what surrounds them,
// so that receipts for different files compare.
QByteArray wordsof(QByteArrayView frame)
{
    QByteArray words;
    for (qsizetype at = 0; at < frame.size();) {
        if (at + 32 <= frame.size() && protocol::isdigest(frame.sliced(at, 32))) {
            at += 32;
            continue;
        }
        words += frame[at];
        ++at;
    }
    return words.simplified();
}

// Whether the frame carries this digest.
bool carries(QByteArrayView frame, const QByteArray &digest)
{
    for (qsizetype at = 0; at + 32 <= frame.size(); ++at) {
        const QByteArrayView candidate = frame.sliced(at, 32);
        if (protocol::isdigest(candidate) && candidate.toByteArray().toUpper() == digest)
            return true;
    }
    return false;
}

bool carriesanydigest(QByteArrayView frame)
{
    for (qsizetype at = 0; at + 32 <= frame.size(); ++at) {
        if (protocol::isdigest(frame.sliced(at, 32)))
            return true;
    }
    return false;
}

} // namespace

void UploadReceipts::startrun()
{
    *this = UploadReceipts{};
}

void UploadReceipts::asked(const QString &name, const QByteArray &digest)
{
    sent.append(Sent{name, digest.toUpper()});
    heldframe.clear();
    holding = false;
}

const UploadReceipts::Sent *UploadReceipts::namedearlier(QByteArrayView frame) const
{
    for (qsizetype at = 0; at + 32 <= frame.size(); ++at) {
        const QByteArrayView candidate = frame.sliced(at, 32);
        if (!protocol::isdigest(candidate))
            continue;
        const QByteArray digest = candidate.toByteArray().toUpper();
        // The current upload's own digest makes it no earlier upload's.
        if (!sent.isEmpty() && digest == sent.last().digest)
            return nullptr;
        const auto earlier = std::find_if(sent.cbegin(), sent.cend() - 1, [&](const Sent &s) { return s.digest == digest; });
        if (earlier != sent.cend() - 1)
            return &*earlier;
    }
    return nullptr;
}

UploadReceipts::Verdict UploadReceipts::answerof(QByteArrayView frame)
{
    if (protocol::saysno(frame))
        return {Verdict::Refused, {}, {}, {}};
    if (goahead.isEmpty())
        goahead = frame.toByteArray();
    return {Verdict::GoAhead, {}, {}, {}};
}

UploadReceipts::Verdict UploadReceipts::answer(QByteArrayView frame)
{
    if (const Sent *earlier = namedearlier(frame))
        return {Verdict::Late, earlier->name, {}, {}};
    // A frame after a held one: the held one was a late receipt.
    const QByteArray late = std::exchange(heldframe, QByteArray());
    holding = false;
    Verdict verdict{Verdict::Hold, {}, {}, {}};
    if (!doubt || frame == goahead) {
        verdict = answerof(frame);
    } else {
        heldframe = frame.toByteArray();
        holding = true;
    }
    if (!late.isEmpty() && sent.size() > 1) {
        verdict.late = late;
        verdict.earlier = sent.at(sent.size() - 2).name;
    }
    return verdict;
}

UploadReceipts::Verdict UploadReceipts::heldanswer()
{
    holding = false;
    const QByteArray frame = std::exchange(heldframe, QByteArray());
    return answerof(frame);
}

UploadReceipts::Verdict UploadReceipts::receipt(QByteArrayView frame)
{
    if (const Sent *earlier = namedearlier(frame))
        return {Verdict::Late, earlier->name, {}, {}};
    // The device answers in order: a receipt for this upload means none is
    // outstanding, and that the device confirms after all.
    doubt = false;
    slowreceipts = false;
    if (protocol::saysno(frame))
        return {Verdict::Failed, {}, {}, {}};
    const QByteArray own = sent.isEmpty() ? QByteArray() : sent.last().digest;
    if (!own.isEmpty() && carries(frame, own)) {
        if (positivewords.isEmpty())
            positivewords = wordsof(frame);
        return {Verdict::Stored, {}, {}, {}};
    }
    if (carriesanydigest(frame))
        return {Verdict::Unread, {}, {}, QStringLiteral("it names a digest that is not the upload's")};
    if (!positivewords.isEmpty() && wordsof(frame) == positivewords)
        return {Verdict::Stored, {}, {}, {}};
    return {Verdict::Unread, {}, {},
            positivewords.isEmpty() ? QStringLiteral("it carries no digest of the upload")
                                    : QStringLiteral("its words are not those of the device's receipts")};
}

void UploadReceipts::unconfirmed()
{
    doubt = true;
    slowreceipts = true;
}

UploadReceipts::milliseconds UploadReceipts::receiptwait(milliseconds grace, milliseconds roundtrip) const
{
    if (!slowreceipts)
        return grace;
    return std::min(grace, std::clamp(receiptroundtrips * roundtrip, shortestreceiptwait, shortwait));
}

UploadReceipts::milliseconds UploadReceipts::holdwait(milliseconds grace) const
{
    return std::min(grace, shortwait);
}
