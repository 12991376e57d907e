// SPDX-License-Identifier: GPL-3.0-or-later
#include "gonefiles.h"

#include "printable.h"
#include "publishedfile.h"
#include "toolfolder.h"

namespace {

// Stores a list of paths as a text file in the tool's folder and reads it back. remember() writes
// the whole list through format(), and recall() returns it through parse(), with an empty list for
// a file that is missing or refused.
const QByteArray header = QByteArrayLiteral("vellumsync gone 1\n");
// Some 100,000 paths: far more than a device holds. A larger file is not the tool's.
constexpr qint64 maxfilebytes = 16 * 1024 * 1024;

} // namespace

QString GoneFiles::pathfor(const QString &targetfolder)
{
    return toolfolderpath(targetfolder) + QStringLiteral("/gone");
}

QList<QByteArray> GoneFiles::recall(const QString &targetfolder)
{
    const std::optional<QByteArray> data = readtoolfile(pathfor(targetfolder), maxfilebytes);
    if (!data)
        return {};
    return parse(*data).value_or(QList<QByteArray>{});
}

QString GoneFiles::remember(const QString &targetfolder, const QList<QByteArray> &paths)
{
    if (const ToolFolder folder = maketoolfolder(targetfolder); !folder.ok())
        return QStringLiteral("%1: %2").arg(quoted(folder.path), folder.reason);
    const QString path = pathfor(targetfolder);
    if (const PublishResult published = publishfile(path, format(paths), PublishAt::ToolFile); !published.ok())
        return QStringLiteral("%1: %2").arg(quoted(path), published.reason);
    return {};
}

QByteArray GoneFiles::format(const QList<QByteArray> &paths)
{
    QByteArray data = header;
    // Encoding keeps a path on one line, as a line break in a name becomes %0A; slashes stay
    // readable.
    for (const QByteArray &path : paths)
        data += path.toPercentEncoding("/") + '\n';
    return data;
}

std::optional<QList<QByteArray>> GoneFiles::parse(QByteArrayView data)
{
    if (!data.startsWith(header) || !data.endsWith('\n'))
        return std::nullopt;
    QList<QByteArray> paths;
    // A header alone is a valid empty list; the length below would be -1 for it.
    if (data.size() == header.size())
        return paths;
    // The last line break is left off, or split() would add an empty piece: "a\nb\n" is cut to
    // "a\nb" and gives two paths.
    const QByteArrayView lines = data.sliced(header.size(), data.size() - header.size() - 1);
    for (const QByteArray &line : QByteArray(lines.data(), lines.size()).split('\n')) {
        if (line.isEmpty())
            return std::nullopt;
        paths << QByteArray::fromPercentEncoding(line);
    }
    return paths;
}
