// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <charconv>
#include <cstring>

// Appends many small pieces to a QByteArray through its raw memory: a few
// instructions per piece where QByteArray's own append takes a hundred. The
// array holds exactly the bytes written once the writer is gone.
class DeviceByteWriter
{
public:
    // expectedSize: the bytes likely to be written, room for which is made at once.
    explicit DeviceByteWriter(QByteArray &out, qsizetype expectedSize = 0)
        : out(out)
        , used(out.size())
    {
        out.resize(used + expectedSize);
    }
    ~DeviceByteWriter() { out.resize(used); }
    DeviceByteWriter(const DeviceByteWriter &) = delete;
    DeviceByteWriter &operator=(const DeviceByteWriter &) = delete;

    DeviceByteWriter &operator<<(QByteArrayView bytes)
    {
        char *at = room(bytes.size());
        if (!bytes.isEmpty())
            std::memcpy(at, bytes.data(), size_t(bytes.size()));
        used += bytes.size();
        return *this;
    }
    DeviceByteWriter &operator<<(char c)
    {
        *room(1) = c;
        ++used;
        return *this;
    }
    // A number in decimal.
    DeviceByteWriter &appendNumber(qint64 value)
    {
        char *at = room(20);
        used = std::to_chars(at, at + 20, value).ptr - out.constData();
        return *this;
    }

private:
    // Where count more bytes go.
    char *room(qsizetype count)
    {
        if (out.size() - used < count)
            out.resize(qMax(2 * out.size(), used + qMax<qsizetype>(count, 64)));
        return out.data() + used;
    }

    QByteArray &out;
    qsizetype used;
};
