// SPDX-License-Identifier: GPL-3.0-or-later
#include "listedfiles.h"

// The set ignores a pair it already holds, so an unchanged size means a duplicate. "b/c.txt" in
// "/m/a/" is stored as "c.txt" in "/m/a/b/", and so matches the same file listed by that inner
// folder.
bool ListedFiles::insert(const QString &folder, const QString &name)
{
    const qsizetype before = files.size();
    if (name.contains(QLatin1Char('/'))) {
        // Rare: a name with folders of its own, as the folder's listing would name it.
        const auto [where, what] = split(folder, name);
        // Not slotof(): where is a temporary, and its text's address should not become a key.
        files.insert({slotoftext(where), what});
    } else {
        files.insert({slotof(folder), name});
    }
    return files.size() != before;
}

bool ListedFiles::contains(const QString &folder, const QString &name) const
{
    // The name is not split here, so one containing "/" is never found.
    const auto slot = bytext.constFind(folder);
    return slot != bytext.cend() && files.contains({*slot, name});
}

void ListedFiles::clear()
{
    held.clear();
    byaddress.clear();
    bytext.clear();
    files.clear();
}

int ListedFiles::slotof(const QString &folder)
{
    if (const auto known = byaddress.constFind(folder.constData()); known != byaddress.cend())
        return *known;
    const int slot = slotoftext(folder);
    held.append(folder);
    byaddress.insert(folder.constData(), slot);
    return slot;
}

int ListedFiles::slotoftext(const QString &folder)
{
    const auto found = bytext.constFind(folder);
    if (found != bytext.cend())
        return *found;
    // Folders are never removed singly, so the count is the next free number: 0, 1, 2.
    const int slot = int(bytext.size());
    bytext.insert(folder, slot);
    return slot;
}

std::pair<QString, QString> ListedFiles::split(const QString &folder, const QString &name)
{
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    return {folder + name.left(slash + 1), name.mid(slash + 1)};
}
