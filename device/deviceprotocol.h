// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QVarLengthArray>

#include <optional>

namespace DeviceProtocol {

// Ends every request and reply on the command connection: the six printable
// characters backslash, "n", colon, colon, backslash, "n".
inline const QByteArray terminator = QByteArrayLiteral("\\n::\\n");
// The mark that ends every record of a line-based listing: backslash, "n".
inline const QByteArray recordMark = QByteArrayLiteral("\\n");
inline constexpr char lineFeed = '\n';

// A reply frame as the device writes it: body, terminator and one line feed,
// which the tool consumes together with the terminator.
QByteArray frame(const QByteArray &body);

// Removes the first complete request (everything up to and including the
// terminator) from buffer and returns it; nothing when no request is complete.
std::optional<QByteArray> takeRequest(QByteArray &buffer);

// The lines of a request frame's body, as views into the request (held
// without an allocation for the usual few); the first one names the request.
using RequestLines = QVarLengthArray<QByteArrayView, 8>;
RequestLines requestLines(QByteArrayView request);

// The value of the first line after the request name that starts with key
// (for example "Size="), or nothing.
std::optional<QByteArrayView> fieldValue(const RequestLines &lines, QByteArrayView key);

// A decimal number with nothing else around it, or nothing.
std::optional<qint64> decimal(QByteArrayView text);

} // namespace DeviceProtocol
