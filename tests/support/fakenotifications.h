// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A session bus of the test's own (a dbus-daemon with a configuration in a
// temporary folder), and on it a fake of the freedesktop notification service
// that keeps what it is sent. The bus's address goes into
// DBUS_SESSION_BUS_ADDRESS, for this process and the programs it starts.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

#include <memory>

// Starts a dbus-daemon as a child process, reads the address it prints, and exports a service
// object there whose Notify slot turns each call into a record. A test builds the bus, checks
// running(), calls serve(), and only then triggers the code that notifies. Calls arrive through
// the event loop, so it has to run before the records are read. An empty address means that no bus
// came up, and the destructor then leaves the environment alone.
struct ReceivedNotification
{
    QString appname;
    QString icon;
    QString summary;
    QString body;
    QVariantMap hints;
};

// The class info sets the D-Bus interface name under which the slots are exported; without it Qt
// would derive one from the class name, and clients calling the standard interface would not reach
// them.
class FakeNotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QList<ReceivedNotification> received;

public slots:
    uint Notify(const QString &appname, uint replaces, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        Q_UNUSED(replaces)
        Q_UNUSED(actions)
        Q_UNUSED(timeout)
        received.append({appname, icon, summary, body, hints});
        // The id is the count after appending, so the first call returns 1 and the second 2, even
        // if that one asks to replace 1. It is never 0, which the notification specification rules
        // out as an id.
        return uint(received.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    // Qt sends the return value as the first reply argument and the reference parameters after it,
    // so their order is part of the D-Bus signature.
    QString GetServerInformation(QString &vendor, QString &version, QString &specversion)
    {
        vendor = QStringLiteral("tests");
        version = QStringLiteral("1");
        specversion = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }
};

class PrivateSessionBus
{
public:
    PrivateSessionBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) {
            why = "no dbus-daemon on this machine (Debian package dbus)";
            return;
        }
        const QString config = folder.filePath(QStringLiteral("session.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            why = "the bus's configuration could not be written";
            return;
        }
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
                   + folder.filePath(QStringLiteral("bus")).toUtf8()
                   + "</listen>\n  <auth>EXTERNAL</auth>\n"
                     "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                     "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n");
        file.close();
        // Without forking, the daemon stays the child that process can stop, and its address comes
        // out on standard output.
        process.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                               QStringLiteral("--print-address=1")});
        // The wait also ends when the daemon exits early, so the last check tells a printed
        // address from a failed start.
        if (!process.waitForStarted(5000)
            || !QTest::qWaitFor([this] { return process.canReadLine() || process.state() == QProcess::NotRunning; },
                                5000)
            || !process.canReadLine()) {
            why = "dbus-daemon did not start: " + process.readAllStandardError();
            return;
        }
        address = QString::fromUtf8(process.readLine()).trimmed();
        oldaddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        // QDBusConnection::sessionBus() keeps its first connection, so the variable must be set
        // before anything in this process uses it.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    }

    ~PrivateSessionBus()
    {
        if (!address.isEmpty()) {
            QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
            qputenv("DBUS_SESSION_BUS_ADDRESS", oldaddress);
        }
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished();
            }
        }
    }

    bool running() const { return !address.isEmpty(); }
    // Why the bus is not there, for QSKIP.
    QByteArray reason() const { return why; }

    // Puts the fake notification service on the bus; false when it could not be registered.
    bool serve(FakeNotificationService &service)
    {
        QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("fake-notifications"));
        // The object is registered before the name, so a client that sees the name finds the
        // object already there.
        return connection.isConnected()
            && connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                         QDBusConnection::ExportAllSlots)
            && connection.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    QString address;

private:
    // Holds the configuration and the socket; it is removed only after the destructor's body has
    // stopped the daemon.
    QTemporaryDir folder;
    QProcess process;
    QByteArray why;
    QByteArray oldaddress;
};
