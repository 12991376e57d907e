// SPDX-License-Identifier: GPL-3.0-or-later
// vellumsync-cli --watch tells the desktop what each run brought, through
// the freedesktop notification service: here a fake one on a bus of the
// test's own, whose address the child gets in DBUS_SESSION_BUS_ADDRESS.

#include "clitesting.h"
#include "fakenotifications.h"

#include <csignal>

class TestNotifications : public QObject
{
    Q_OBJECT

private slots:
    void watchedRunsAreNotified();
};

void TestNotifications::watchedRunsAreNotified()
{
    // Setup: the bus with the service, and a device that is there.
    PrivateSessionBus bus;
    if (!bus.running())
        QSKIP(bus.reason().constData());
    FakeNotificationService notifications;
    QVERIFY(bus.serve(notifications));
    DeviceFixture device;
    QVERIFY(device.listen());
    putfiles(device);
    const QString settings = writesettings(device);

    // A run without --watch says nothing to the desktop.
    QCOMPARE(runcli({QStringLiteral("--settings"), settings, QStringLiteral("--dry-run")}).exitcode, 0);
    QTest::qWait(100);
    QVERIFY(notifications.received.isEmpty());

    // Action: a watch; its first run, then Ctrl-C.
    RunningCli cli({QStringLiteral("--settings"), settings, QStringLiteral("--watch"), QStringLiteral("--interval"),
                    QStringLiteral("0.2")});
    QVERIFY(cli.started());
    QVERIFY2(cli.waitforlines(QStringLiteral("^Watching for the device to go away")),
             qPrintable(cli.lines().join(QLatin1Char('\n'))));
    QTRY_COMPARE(notifications.received.size(), 1);
    cli.signal(SIGINT);
    QCOMPARE(cli.finish().exitcode, 130);

    // Verify: one notification, for the run; the signal that ended the watch sent none.
    QTest::qWait(100);
    QCOMPARE(notifications.received.size(), 1);
    const ReceivedNotification &notice = notifications.received.first();
    QCOMPARE(notice.appname, QStringLiteral("Vellumsync"));
    QCOMPARE(notice.summary, QStringLiteral("Vellumsync: 3 files came in"));
    QCOMPARE(notice.body, QStringLiteral("3 downloaded (6.0 kB)"));
    QCOMPARE(notice.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("vellumsync"));
}

QTEST_GUILESS_MAIN(TestNotifications)
#include "tst_notifications.moc"
