#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QSet>

#include <memory>

// A file as a download serves it: its length, its digest (empty when the
// device gives none) and its bytes, held in memory or, when source is set,
// read from source while they are sent.
struct ServedFile
{
    qint64 length = 0;
    QByteArray md5;
    QByteArray bytes;
    std::unique_ptr<QIODevice> source;
};

// Changes one byte of the file, the same one the same way on every serving:
// the byte in the middle (at length / 2) gets every bit inverted. An empty
// file stays as it is.
void invertMiddleByte(ServedFile &file);

// The device paths a simulator has served files from, for the faults that hit
// only the first serving of each.
class ServedPaths
{
public:
    // True when devicePath has not been served before; it counts as served from now on.
    bool isFirstServing(const QByteArray &devicePath);

private:
    QSet<QByteArray> paths;
};
