// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

// Whole-file reads and writes for tests; a file that cannot be read reads as empty.
inline QByteArray readfile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline bool writefile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A file at path with this content; an empty content puts a folder there
// instead, for the cases of a file that cannot be read.
inline bool writefileorfolder(const QString &path, const QByteArray &content)
{
    if (content.isEmpty())
        return QDir(QFileInfo(path).absolutePath()).mkdir(QFileInfo(path).fileName());
    return writefile(path, content);
}

// Deterministic bytes that differ from offset to offset.
inline QByteArray testpattern(qsizetype size, char seed = 1)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = quint32(seed) * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

// Copies every file below from to the same place below to.
inline bool copytree(const QString &from, const QString &to)
{
    QDirIterator files(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString source = files.next();
        const QString copy = to + source.mid(from.size());
        if (!QDir().mkpath(QFileInfo(copy).absolutePath()) || !QFile::copy(source, copy))
            return false;
    }
    return true;
}
