// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <utility>

// The local files a run's listings named, each once. A file is kept as its
// folder and its name, so that a million listed files are not a million full
// paths in memory; the folders are the few strings the listed files share.
class ListedFiles
{
public:
    // Adds the file at folder + name (folder ends in "/"); false when it was named before.
    bool insert(const QString &folder, const QString &name);
    // Whether the file at folder + name (folder ends in "/") was named.
    bool contains(const QString &folder, const QString &name) const;
    void clear();
    void reserve(qsizetype count) { files.reserve(count); }

private:
    int slotof(const QString &folder);
    int slotoftext(const QString &folder);
    // The folder part and the name of folder + name, with any "/" in the name moved to the folder.
    static std::pair<QString, QString> split(const QString &folder, const QString &name);

    QList<QString> held;                   // keeps each folder's text alive, so its address stays its own
    QHash<const QChar *, int> byaddress;   // a folder's shared text, looked up without hashing it
    QHash<QString, int> bytext;
    QSet<std::pair<int, QString>> files;
};
