// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicefaults.h"

#include <QCryptographicHash>

#include <algorithm>

namespace {

bool hitsServing(DeviceFaults::Servings servings, bool firstServing)
{
    return servings == DeviceFaults::Servings::Every || (servings == DeviceFaults::Servings::FirstOnly && firstServing);
}

} // namespace

bool DeviceFaults::stallsRequest(int requestNumber) const
{
    return stall && (stallOnlyRequest == 0 || stallOnlyRequest == requestNumber);
}

bool DeviceFaults::answersEndlessly(int requestNumber) const
{
    return endlessFrameRequest > 0 && endlessFrameRequest == requestNumber;
}

bool DeviceFaults::hitsListingOf(qint32 folderId) const
{
    return listingFaultFolder == anyFolder || listingFaultFolder == folderId;
}

QByteArray DeviceFaults::announcedLength(Transfer transfer, qint64 realLength) const
{
    if (transfer == badLengthOn) {
        if (badLength == BadLength::Negative)
            return QByteArray::number(-qMax<qint64>(realLength, 1));
        if (badLength == BadLength::NonNumeric)
            return QByteArrayLiteral("NaN");
    }
    if (transfer == lengthDeltaOn)
        return QByteArray::number(realLength + lengthDelta);
    return QByteArray::number(realLength);
}

qint64 DeviceFaults::closeLimitFor(Transfer transfer) const
{
    return transfer == closeDuring ? closeAfterBytes : -1;
}

QList<QByteArray> DeviceFaults::unaskedFramesBefore(int requestNumber, bool inAnswersWrite) const
{
    QList<QByteArray> bodies;
    for (const UnaskedFrame &frame : unaskedFrames) {
        if (frame.beforeRequest == requestNumber && frame.inAnswersWrite == inAnswersWrite)
            bodies.append(frame.body);
    }
    return bodies;
}

bool DeviceFaults::repliesTwice(int requestNumber) const
{
    return repliedTwice.contains(requestNumber);
}

const DeviceFaults::GeneratedFile *DeviceFaults::generatedFileAt(QByteArrayView folderPath,
                                                                 QByteArrayView relativePath) const
{
    for (const GeneratedFile &file : generatedFiles) {
        const QByteArrayView path(file.devicePath);
        if (path.size() == folderPath.size() + relativePath.size() && path.startsWith(folderPath)
            && path.endsWith(relativePath))
            return &file;
    }
    return nullptr;
}

bool DeviceFaults::tellsFirstServings() const
{
    return badDigest == Servings::FirstOnly || corruptFile == Servings::FirstOnly;
}

QByteArray DeviceFaults::servedDigest(const QByteArray &md5, bool firstServing, qint64 serving) const
{
    if (digestField == DigestField::None)
        return QByteArray();
    if (digestField == DigestField::Counter)
        return QByteArray::number(serving, 16).toUpper().rightJustified(32, '0');
    if (md5.isEmpty() || !hitsServing(badDigest, firstServing))
        return md5;
    // The first hex digit moved on by one: wrong, and the same on every serving.
    static const QByteArray digits = QByteArrayLiteral("0123456789ABCDEF");
    QByteArray wrong = md5;
    wrong[0] = digits[(qMax<qsizetype>(digits.indexOf(md5[0]), 0) + 1) % digits.size()];
    return wrong;
}

bool DeviceFaults::corruptsServing(QByteArrayView folderPath, QByteArrayView relativePath, bool firstServing) const
{
    if (hitsServing(corruptFile, firstServing))
        return true;
    return std::any_of(corruptPaths.cbegin(), corruptPaths.cend(), [&](const QByteArray &path) {
        return path.size() == folderPath.size() + relativePath.size() && path.startsWith(folderPath)
               && path.endsWith(relativePath);
    });
}

QByteArray DeviceFaults::dataAfterServing(qint64 serving) const
{
    return dataAfterFileCount == 0 || serving <= dataAfterFileCount ? dataAfterFile : QByteArray();
}

bool DeviceFaults::discardsUpload(qint64 upload) const
{
    return discardedUploads.contains(0) || discardedUploads.contains(upload);
}

std::optional<QByteArray> DeviceFaults::uploadReceiptBody(bool stored, const QByteArray &md5, const QByteArray &reason,
                                                          const QByteArray &reasonInOtherWords) const
{
    if (uploadReceipt == UploadReceipt::None)
        return std::nullopt;
    if (!stored && uploadFailureWords)
        return *uploadFailureWords;
    const QByteArray digest = wrongReceiptDigest
                                  ? QCryptographicHash::hash("never sent", QCryptographicHash::Md5).toHex().toUpper()
                                  : md5;
    switch (uploadReceipt) {
    case UploadReceipt::Stored:
        return stored ? "uploadfile\nstored\n" + digest : "uploadfile\nfailed\n" + reason;
    case UploadReceipt::NoDigest:
        return stored ? QByteArray("uploadfile\nstored") : "uploadfile\nfailed\n" + reason;
    case UploadReceipt::OtherWords:
        return stored ? "UPLOAD\nsaved\n" + digest : "UPLOAD\ndiscarded\n" + reasonInOtherWords;
    case UploadReceipt::None:
        break;
    }
    return std::nullopt;
}
