#include "devicefaults.h"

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
