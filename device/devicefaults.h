// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

// Misbehaviour the simulated device can be told to show, each off by default.
// Every fault is consulted at exactly one point of the simulator through the
// checks below, so the normal path stays free of fault code.
struct DeviceFaults
{
    // The data transfers a fault can hit.
    enum class Transfer { None, Listing, File, Upload };
    enum class BadLength { None, Negative, NonNumeric };
    // How the device acknowledges an upload.
    enum class UploadReceipt {
        Stored,     // go-ahead "uploadfile" LF "ready", receipt "uploadfile" LF "stored" LF MD5 (or "failed")
        None,       // the go-ahead, but never a receipt
        OtherWords, // go-ahead and receipt in other words, none of them a word of refusal or failure
        NoDigest,   // as Stored, but "uploadfile" LF "stored" with no digest line
    };
    // What a download reply carries after its length line.
    enum class DigestField {
        Md5,     // the file's MD5 (none for a generated file)
        Counter, // 32 hex digits that differ in every reply of the simulator that serves a file: never its MD5
        None,    // nothing
    };
    enum class MalformedListing {
        None,
        NonNumericFolderField, // line listing: an extra last record whose folder field is not a number
        NonNumericXmlSize,     // XML listing: an extra file element whose size is not a number
        TrailingBytes,         // a line feed after the end of the listing
        BrokenXml,             // XML listing cut off inside a file element, end tags missing
        EmbeddedNul,           // a NUL byte in the middle of the listing
    };
    // Which servings of a file a download fault hits.
    enum class Servings {
        None,
        FirstOnly, // the first time each device path is served by this simulator
        Every,
    };
    // A file that exists only in the simulator, its bytes made while they are sent.
    struct GeneratedFile
    {
        QByteArray devicePath; // absolute, inside a device folder, for example /eTablet/var/ebook/big.bin
        qint64 size;
        bool operator==(const GeneratedFile &other) const
        {
            return devicePath == other.devicePath && size == other.size;
        }
    };
    // A frame nobody asked for, written before the answer to the given request of a connection.
    struct UnaskedFrame
    {
        int beforeRequest; // counted from 1 on each command connection
        QByteArray body;
        bool inAnswersWrite = false; // in the same write as the answer's frame, rather than on its own
        bool operator==(const UnaskedFrame &other) const
        {
            return beforeRequest == other.beforeRequest && body == other.body
                   && inAnswersWrite == other.inAnswersWrite;
        }
    };
    static constexpr qint32 anyFolder = -1;

    // Command connection.
    bool splitFrames = false;         // frames leave in random pieces of 1..8 bytes with pauses between them
    quint32 randomSeed = 1;           // seed of the piece sizes, so a failing run can be repeated
    int splitPauseMs = 3;             // longest pause between pieces; the byte after a terminator waits this long
    QByteArray afterTerminator = QByteArrayLiteral("\n"); // the byte sent after every terminator (empty: none)
    bool greetingsInOneWrite = false; // both greeting frames in a single write
    bool singleGreeting = false;      // only the first greeting frame is sent
    bool stall = false;               // requests get no answer at all
    int stallOnlyRequest = 0;         // with stall: 0 = every request, K = only the K-th request of a connection
    int trickleMs = 0;                // with stall: from the first unanswered request on, a space every trickleMs
    int endlessFrameRequest = 0;      // K > 0: the K-th request is answered by a frame that never ends
    qint64 endlessFrameBytes = -1;    // the endless frame stops after this many bytes and both connections close
    QList<UnaskedFrame> unaskedFrames;
    QList<int> repliedTwice;          // requests of a connection whose answer (frame and data) goes out twice

    // Data connection.
    bool slowData = false;            // data leaves in small chunks with pauses between them
    int slowChunkBytes = 512;
    int slowPauseMs = 2;
    bool dataBeforeReply = false;     // the data is sent completely before the reply that announces it
    Transfer closeDuring = Transfer::None; // both connections are closed after closeAfterBytes of this transfer
    qint64 closeAfterBytes = 0;
    QByteArray dataAfterFile;         // written after the bytes of every file served (empty: nothing)
    qint64 dataAfterFileCount = 0;    // ... only after the first this many files of the simulator (0: every one)
    int dataAfterFileDelayMs = 0;     // ... this long after them; later data waits for these bytes

    // Announced lengths (listings and files only; the tool announces uploads itself).
    Transfer lengthDeltaOn = Transfer::None; // announced length = real length + lengthDelta
    qint64 lengthDelta = 0;
    Transfer badLengthOn = Transfer::None;   // announced length is replaced by badLength
    BadLength badLength = BadLength::None;

    // Downloads.
    QList<GeneratedFile> generatedFiles; // listed and served as if they were on disk; served without a digest
    DigestField digestField = DigestField::Md5;
    Servings badDigest = Servings::None;   // the digest in the reply is wrong, the content right
    Servings corruptFile = Servings::None; // one byte of the content is changed, the digest is the true one's
    QList<QByteArray> corruptPaths;        // device paths whose every serving is changed as corruptFile does

    // Uploads.
    UploadReceipt uploadReceipt = UploadReceipt::Stored;
    int uploadReceiptDelayMs = 0;     // the receipt leaves this long after the upload's last byte arrived
    bool lateUploadReceipt = false;   // a receipt waits for the answer to the next request and follows it
    bool wrongReceiptDigest = false;  // a positive receipt gives the MD5 of bytes never sent
    std::optional<QByteArray> uploadFailureWords; // the body of every negative receipt, instead of the mode's
    QList<qint64> discardedUploads;   // uploads of the simulator (from 1; 0: every one) read whole but not stored
    bool closeDataAfterReceipt = false; // the data connection closes right after a receipt is written
    int uploadReadPauseMs = 0;        // > 0: upload bytes are read in pieces of at most 64 KiB with this pause between

    // Listings.
    qint64 hugeListingBytes = 0;      // > 0: listings are padded with generated records to about this size
    MalformedListing malformedListing = MalformedListing::None;
    QList<QByteArray> hostileNames;   // each adds one listed file under exactly this name
    QByteArray hostileContent = QByteArrayLiteral("This file was listed under a hostile name.\n");
    std::optional<QByteArray> listedSizeText; // the size field of every listed file, instead of its length
    qint32 listingFaultFolder = anyFolder; // folder id the listing faults apply to

    bool stallsRequest(int requestNumber) const;
    bool answersEndlessly(int requestNumber) const;
    bool hitsListingOf(qint32 folderId) const;
    // The length text a reply announces for a transfer of realLength bytes.
    QByteArray announcedLength(Transfer transfer, qint64 realLength) const;
    // Bytes of the transfer after which both connections close, or -1.
    qint64 closeLimitFor(Transfer transfer) const;
    // The bodies of the frames written before the answer to the given request, in the order given: on their
    // own, or in the answer's write.
    QList<QByteArray> unaskedFramesBefore(int requestNumber, bool inAnswersWrite = false) const;
    bool repliesTwice(int requestNumber) const;
    // The generated file at folderPath (a device folder's path) followed by relativePath, or null.
    const GeneratedFile *generatedFileAt(QByteArrayView folderPath, QByteArrayView relativePath) const;
    // Whether serving a file needs to know if it is the path's first serving.
    bool tellsFirstServings() const;
    // The digest a download reply gives for a file whose true digest is md5 (empty: none known), as the
    // serving-th file the simulator serves.
    QByteArray servedDigest(const QByteArray &md5, bool firstServing, qint64 serving) const;
    // Whether the content of the file at folderPath (a device folder's path) followed by relativePath is changed.
    bool corruptsServing(QByteArrayView folderPath, QByteArrayView relativePath, bool firstServing) const;
    // The bytes after the serving-th file the simulator serves.
    QByteArray dataAfterServing(qint64 serving) const;
    // Whether the simulator's upload-th upload is read but not stored.
    bool discardsUpload(qint64 upload) const;
    // The body of the receipt for an upload that was stored (md5 its digest) or not (for reason, in the words of
    // the receipt in other words too); none when the device gives no receipts.
    std::optional<QByteArray> uploadReceiptBody(bool stored, const QByteArray &md5, const QByteArray &reason,
                                                const QByteArray &reasonInOtherWords) const;
};
