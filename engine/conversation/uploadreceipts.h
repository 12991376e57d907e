// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <chrono>

// Tells apart the device's frames around uploads: the answer to the upload just
// asked (a go-ahead or a refusal), its receipt after the last byte, and
// receipts that come late for an earlier upload. The device's wording is not
// known; what it has shown in this run is.
//
// A receipt that does not come within the grace leaves the upload sent but not
// confirmed, and may still come, in front of the next upload's answer. So
// while an upload is unconfirmed, the next upload's answer must look like the
// device's earlier go-aheads, or stand alone for a short while, before it is
// taken; a frame before it is a late receipt and confirms nothing. A receipt
// that names another upload's digest belongs to that upload. And a device that
// has let one receipt wait past the grace is given only a few of its round
// trips for the later ones, until it confirms one again: it does not cost a
// grace, nor any wait worth the name, per file.
//
// A receipt confirms an upload only when it carries the upload's own digest,
// or says what the device's receipts that carried a digest said (its positive
// words, learned in this run). Any other words leave the upload sent but not
// confirmed, with what the device answered; words of refusal fail it.
class UploadReceipts
{
public:
    using milliseconds = std::chrono::milliseconds;

    struct Verdict
    {
        enum Kind {
            GoAhead,  // send the upload's bytes
            Refused,  // the device will not take it
            Hold,     // perhaps a late receipt, perhaps the answer: wait a short while for more
            Stored,   // the receipt: the device has the file
            Failed,   // the receipt: the device did not keep it
            Unread,   // the receipt says neither: the upload is sent, not confirmed, and `why` says how it reads
            Late,     // a receipt for an earlier upload, named by `earlier`: nothing to act on
        };
        Kind kind;
        QString earlier; // Late: the upload it belongs to; with a held frame: the upload before
        // An answer that came after a held frame: that frame, a late receipt.
        QByteArray late;
        QString why; // Unread: why the receipt does not confirm the upload
    };

    void startrun();

    // An upload request went out for name, whose bytes have this digest.
    void asked(const QString &name, const QByteArray &digest);
    // A frame while the answer to the request is awaited.
    Verdict answer(QByteArrayView frame);
    // The short wait after a held frame passed without another: the held frame was the answer.
    Verdict heldanswer();
    // A frame while the receipt is awaited, after the upload's last byte.
    Verdict receipt(QByteArrayView frame);
    // The receipt did not come within the wait.
    void unconfirmed();

    // The frame held back, while one is.
    QByteArray held() const { return heldframe; }
    // The upload before the current one in this run, if any.
    QString previous() const { return sent.size() > 1 ? sent.at(sent.size() - 2).name : QString(); }

    // How long to wait for the receipt, given the device's round trip when
    // nothing else is on its way; and for more after a held frame.
    milliseconds receiptwait(milliseconds grace, milliseconds roundtrip) const;
    milliseconds holdwait(milliseconds grace) const;

private:
    struct Sent
    {
        QString name;
        QByteArray digest;
    };
    // The earlier upload whose digest the frame names, if any.
    const Sent *namedearlier(QByteArrayView frame) const;
    Verdict answerof(QByteArrayView frame);

    QList<Sent> sent;          // this run's uploads, the current one last
    QByteArray goahead;        // the device's first go-ahead of the run
    QByteArray positivewords;  // what a receipt that carried its upload's digest said besides the digest
    QByteArray heldframe;
    bool holding = false;
    bool doubt = false;        // an upload's receipt may still come
    bool slowreceipts = false; // a receipt did not come within the grace
};
