// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicesimulator.h"
#include "rawdeviceclient.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Builds a temporary device tree, serves it from a simulator on ports chosen at run time, and
// talks to it through a raw client, so that tests can compare exact bytes with the constants kept
// here. The order is setUpTree(), startSimulator(), connectClient(), since each step uses the
// object made by the one before; tearDown() undoes them in reverse. The declaration lets
// DeviceFaults be a column of test data. A source that includes this header must not declare it
// again, as a second specialisation does not compile.
Q_DECLARE_METATYPE(DeviceFaults)

// A small device tree in a temporary folder, a simulator serving it in this
// process on free ports, and a raw client: the ground of the simulator's
// network tests. Test classes derive from it and call setUpTree() in init().
class SimulatorFixture : public QObject
{
public:
    static inline const QByteArray T = RawDeviceClient::terminator;
    static constexpr qint64 fixedTime = 1700000000;

    // connectClient() compares these bytes exactly, so a change to either body must be made in the
    // simulator too.
    static inline const QByteArray greetings = RawDeviceClient::frame("EA800\nVellumsync device simulator")
                                               + RawDeviceClient::frame("EA800\nready");
    // The listings of the tree below.
    static inline const QByteArray ebookListing = "6\n0\nM\xc3\xa4rchen.txt\n1700000000\n0\\n"
                                                  "3\n0\nb.txt\n1700000000\n0\\n"
                                                  "0\n0\nempty.txt\n1700000000\n0\\n";
    // Holds just the file directly in photos; those in its subfolders appear in the XML form
    // below.
    static inline const QByteArray photosLineListing = "3\n2\nsun.jpg\n1700000000\n0\\n";
    // Folder names are relative to photos, whose own name is empty. The ampersand in "x & y.jpg"
    // is escaped, and a folder without files still has an element.
    static inline const QByteArray photosXml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<filelist>\n"
        "<folder id=\"2\" name=\"\">\n<file size=\"3\" name=\"sun.jpg\"/>\n</folder>\n"
        "<folder id=\"2\" name=\"Camera\">\n<file size=\"6\" name=\"a.jpg\"/>\n</folder>\n"
        "<folder id=\"2\" name=\"Camera/2024\">\n"
        "<file size=\"2\" name=\"x &amp; y.jpg\"/>\n</folder>\n"
        "<folder id=\"2\" name=\"Empty\">\n</folder>\n"
        "</filelist>\n";

    static QByteArray frame(const QByteArray &body) { return RawDeviceClient::frame(body); }

    // toHex() gives lower case, so the 32 digits are raised to upper case for comparison.
    static QByteArray md5Hex(const QByteArray &bytes)
    {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper();
    }

    // Gives the same bytes for the same size: 7, 38, 69 and so on, wrapping at 251, so index 8
    // holds 255 % 251 = 4. The period of 251 does not line up with power-of-two blocks, so a
    // shifted or repeated block shows.
    static QByteArray patternBytes(qsizetype size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char((i * 31 + 7) % 251);
        return bytes;
    }

    // A file with content and the fixed modification time.
    static void writeFile(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
        file.close();
        // The time is set after close() has flushed the content, because a later write would move
        // it again.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(fixedTime), QFileDevice::FileModificationTime));
    }

    // A file that cannot be opened gives the same empty array as an empty file.
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

protected:
    QString root() const { return tree->path(); }

    void setUpTree()
    {
        tree = std::make_unique<QTemporaryDir>();
        QVERIFY(tree->isValid());
        writeFile(root() + QStringLiteral("/eTablet/var/ebook/b.txt"), "abc");
        writeFile(root() + QStringLiteral("/eTablet/var/ebook/M\u00e4rchen.txt"), "Schnee");
        writeFile(root() + QStringLiteral("/eTablet/var/ebook/empty.txt"), "");
        writeFile(root() + QStringLiteral("/eTablet/var/photos/sun.jpg"), "sun");
        writeFile(root() + QStringLiteral("/eTablet/var/photos/Camera/a.jpg"), "jpeg-a");
        writeFile(root() + QStringLiteral("/eTablet/var/photos/Camera/2024/x & y.jpg"), "xy");
        QVERIFY(QDir().mkpath(root() + QStringLiteral("/eTablet/var/photos/Empty")));
        QVERIFY(QDir().mkpath(root() + QStringLiteral("/eTablet/var/enotes")));
        QVERIFY(QDir().mkpath(root() + QStringLiteral("/eTablet/var/music")));
        writeFile(root() + QStringLiteral("/secret.txt"), "secret");
        writeFile(root() + QStringLiteral("/eTablet/etc/db/library.db"), patternBytes(45000));
    }

    void tearDown()
    {
        // The client goes first and the folder last, so nothing is served from a deleted tree.
        // Members that were never set are null, and resetting them does nothing.
        client.reset();
        simulator.reset();
        tree.reset();
    }

    void startSimulator(const DeviceFaults &faults = {})
    {
        DeviceOptions options;
        options.root = root();
        // Port 0 asks for a free port, so the real numbers are known only after listen().
        options.commandPort = 0;
        options.dataPort = 0;
        options.faults = faults;
        simulator = std::make_unique<DeviceSimulator>(options);
        QVERIFY2(simulator->listen(), qPrintable(simulator->errorString()));
        QVERIFY(simulator->commandPort() != 0);
        QVERIFY(simulator->dataPort() != 0);
        QVERIFY(simulator->commandPort() != simulator->dataPort());
    }

    // Starts a client and takes the greeting off the command connection.
    void connectClient()
    {
        client = std::make_unique<RawDeviceClient>();
        QVERIFY(client->connectTo(simulator->commandPort(), simulator->dataPort()));
        // Both greetings may come in several reads, so the wait is for their total size.
        QVERIFY(client->waitUntil([this] { return client->commandBytes.size() >= greetings.size(); }));
        QCOMPARE(client->commandBytes.left(greetings.size()), greetings);
        client->commandBytes.remove(0, greetings.size());
    }

    // Members are destroyed in reverse order, which matches tearDown() when a test ends without
    // it.
    std::unique_ptr<QTemporaryDir> tree;
    std::unique_ptr<DeviceSimulator> simulator;
    std::unique_ptr<RawDeviceClient> client;
};
