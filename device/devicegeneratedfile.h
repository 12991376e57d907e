// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QIODevice>
#include <QtGlobal>

#include <memory>

// The content of a file that exists only in the simulator (--generated-file):
// bytes made from the file's device path and their offset alone, so that a
// test can reproduce any part of a file of any size without the simulator,
// several GB a second. Different paths give different bytes.
class GeneratedFileContent
{
public:
    explicit GeneratedFileContent(QByteArrayView devicePath);

    // The count bytes from offset on, into bytes.
    void fill(qint64 offset, char *bytes, qsizetype count) const;
    char byteAt(qint64 offset) const;

private:
    quint64 word(qint64 index) const;

    quint64 seed;
};

// The byte at offset of the generated file at devicePath; GeneratedFileContent::fill for many.
char generatedFileByte(QByteArrayView devicePath, qint64 offset);

// The generated file at devicePath, size bytes long, as a device that makes
// its bytes while they are read (it can seek).
std::unique_ptr<QIODevice> generatedFileDevice(QByteArrayView devicePath, qint64 size);
