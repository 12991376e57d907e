// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicenames.h"

#include "localnames.h"
#include "printable.h"
#include "protocol.h"

#include <QStringView>

namespace {

// The longest name one folder entry can hold on the usual Linux file systems.
constexpr qsizetype longestcomponent = 255;

QString refusedpath(const QString &name)
{
    if (name.contains(QChar(0)))
        return QStringLiteral("it contains a NUL character");
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return QStringLiteral("it is an absolute path");
    for (const QChar c : name) {
        if (isunsafecharacter(c.unicode()))
            return QStringLiteral("it contains control characters");
    }
    // Sent back in a request, it would end the request early.
    if (name.contains(QLatin1String(protocol::frameterminator)))
        return QStringLiteral("it contains the frame terminator");
    // Backslashes count as separators too: local paths are normalised with them.
    // A plain scan, not a regular expression: this runs for every listed file.
    const QStringView whole(name);
    qsizetype start = 0;
    for (qsizetype at = 0; at <= whole.size(); ++at) {
        if (at < whole.size() && whole[at] != QLatin1Char('/') && whole[at] != QLatin1Char('\\'))
            continue;
        const QStringView component = whole.sliced(start, at - start);
        start = at + 1;
        if (component == QLatin1String(".."))
            return QStringLiteral("it has a \"..\" component");
        // A UTF-16 unit is at most 3 bytes in UTF-8 (an escaped byte is one):
        // short components need no conversion.
        if (component.size() * 3 > longestcomponent && encodename(component).size() > longestcomponent)
            return QStringLiteral("it is longer than the file system allows");
    }
    return {};
}

// One pass over a name that is almost always fine: true when none of the
// checks above can find anything, so that the reason needs no looking for.
// It runs for every listed file.
bool plainpath(QStringView name)
{
    if (!name.isEmpty() && name.front() == QLatin1Char('/'))
        return false;
    qsizetype component = 0;
    int dots = 0; // the component so far is all dots: how many
    for (const QChar c : name) {
        const char16_t unit = c.unicode();
        if (unit == '/') {
            if (dots == 2 && component == 2)
                return false;
            component = 0;
            dots = 0;
            continue;
        }
        // A backslash is a separator and may begin the terminator: rare, and looked at closely.
        // Printable ASCII, nearly every character of a name, is safe without a call.
        if (unit == '\\' || ((unit < 0x20 || unit >= 0x7f) && isunsafecharacter(unit)))
            return false;
        ++component;
        dots = unit == '.' && dots == component - 1 ? dots + 1 : 0;
        if (component * 3 > longestcomponent)
            return false; // long enough to be worth the exact check
    }
    return !(dots == 2 && component == 2);
}

} // namespace

QString refusedfilename(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("it is empty");
    if (name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\')) || name == QLatin1String("."))
        return QStringLiteral("it names a folder, not a file");
    if (plainpath(name))
        return {};
    return refusedpath(name);
}

QString refusedfoldername(const QString &name)
{
    if (plainpath(name))
        return {};
    return refusedpath(name);
}
