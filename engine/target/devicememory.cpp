// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicememory.h"

#include "printable.h"
#include "publishedfile.h"
#include "toolfolder.h"

#include <QUrl>

namespace {

// Keeps one small text file per target folder that says what is known of each device. recall() and
// remember() both read it through readentries() and parse(); remember() then puts in its own entry
// and writes the whole file anew from format(). The order of the entries matters: the device
// remembered last stands at the end, and entries are dropped from the front.
const QByteArray header = QByteArrayLiteral("vellumsync device 1\n");
// A few lines a device: anything larger is not the tool's.
constexpr qint64 maxfilebytes = 64 * 1024;
// Devices remembered at most; the oldest are forgotten first.
constexpr qsizetype maxdevices = 64;

std::optional<DeviceMemory::Entries> readentries(const QString &targetfolder)
{
    const std::optional<QByteArray> data = readtoolfile(DeviceMemory::pathfor(targetfolder), maxfilebytes);
    if (!data)
        return std::nullopt;
    return DeviceMemory::parse(*data);
}

} // namespace

QString DeviceMemory::pathfor(const QString &targetfolder)
{
    return toolfolderpath(targetfolder) + QStringLiteral("/device");
}

// The encoding turns a space, tab or line break into %20, %09 or %0A, so the only spaces in a key
// are the two separators: "my player" with ports 80 and 81 gives "my%20player 80 81".
QByteArray DeviceMemory::keyfor(const QString &address, quint16 commandport, quint16 dataport)
{
    // Whatever was typed as the address stays on one line and in one field.
    return QUrl::toPercentEncoding(address.trimmed()) + ' ' + QByteArray::number(commandport) + ' '
        + QByteArray::number(dataport);
}

QByteArray DeviceMemory::format(const Entries &entries)
{
    QByteArray data = header;
    for (const auto &[key, evidence] : entries)
        data += key + "\tdigests=" + digestevidencename(evidence).toLatin1() + '\n';
    return data;
}

// One bad line refuses the whole content, so a caller never works with part of a file.
std::optional<DeviceMemory::Entries> DeviceMemory::parse(QByteArrayView data)
{
    if (!data.startsWith(header))
        return std::nullopt;
    Entries entries;
    for (QByteArrayView rest = data.sliced(header.size()); !rest.isEmpty();) {
        // Every line must end in a line break; a file cut off inside its last line is refused.
        const qsizetype end = rest.indexOf('\n');
        if (end < 0)
            return std::nullopt;
        const QByteArrayView line = rest.first(end);
        rest = rest.sliced(end + 1);
        const qsizetype tab = line.indexOf('\t');
        const QByteArrayView value = tab < 0 ? QByteArrayView() : line.sliced(tab + 1);
        // A tab at 0 would mean an empty key, -1 no tab.
        if (tab <= 0 || !value.startsWith("digests="))
            return std::nullopt;
        const std::optional<DigestEvidence> evidence =
            digestevidencenamed(QString::fromLatin1(value.sliced(qsizetype(qstrlen("digests=")))));
        if (!evidence)
            return std::nullopt;
        entries.append({line.first(tab).toByteArray(), *evidence});
    }
    return entries;
}

DigestEvidence DeviceMemory::recall(const QString &targetfolder, const QByteArray &key)
{
    const std::optional<Entries> entries = readentries(targetfolder);
    if (!entries)
        return DigestEvidence::Unknown;
    for (const auto &[known, evidence] : *entries) {
        if (known == key)
            return evidence;
    }
    return DigestEvidence::Unknown;
}

QString DeviceMemory::remember(const QString &targetfolder, const QByteArray &key, DigestEvidence evidence)
{
    Entries entries = readentries(targetfolder).value_or(Entries{});
    // Taking the old entry out and appending the new one moves the device to the end, so it is the
    // last to be forgotten.
    entries.removeIf([&key](const auto &entry) { return entry.first == key; });
    entries.append({key, evidence});
    while (entries.size() > maxdevices)
        entries.removeFirst();
    if (const ToolFolder folder = maketoolfolder(targetfolder); !folder.ok())
        return QStringLiteral("%1: %2").arg(quoted(folder.path), folder.reason);
    const QString path = pathfor(targetfolder);
    if (const PublishResult published = publishfile(path, format(entries), PublishAt::ToolFile); !published.ok())
        return QStringLiteral("%1: %2").arg(quoted(path), published.reason);
    return {};
}
