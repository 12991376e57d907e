// SPDX-License-Identifier: GPL-3.0-or-later
// The hint a failed connect adds, by what went wrong and where.

#include "connecthints.h"

#include <QTest>

// Checks connecthint() against a table of failed connects. Each row pairs a socket error, its
// message and an address with a fragment that the resulting hint must contain. Qt Test fills the
// table from the _data slot, then runs the slot of the same base name once per row, so the column
// names and types must match in both.
class TestConnectHints : public QObject
{
    Q_OBJECT

private slots:
    void hintSuitsTheFailure_data();
    void hintSuitsTheFailure();
};

void TestConnectHints::hintSuitsTheFailure_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("hint"); // a part of the hint

    const int network = int(QAbstractSocket::NetworkError);
    QTest::newRow("refused") << int(QAbstractSocket::ConnectionRefusedError) << "Connection refused" << "169.254.2.1"
                             << "something answers at \"169.254.2.1\", but not the device's service";
    // On this computer nothing listens: the simulator, or whatever plays the device, is not running.
    for (const char *loopback : {"127.0.0.1", " 127.0.0.2", "::1", "localhost"})
        QTest::newRow(qPrintable(QStringLiteral("refused on %1").arg(QLatin1String(loopback).trimmed())))
            << int(QAbstractSocket::ConnectionRefusedError) << "Connection refused" << loopback
            << "nothing answers there: is the device (or the simulator) running?";
    QTest::newRow("link-local unreachable") << network << "Network unreachable" << "169.254.2.1"
                                            << "link-local address: see it with \"ip -br addr\"";
    QTest::newRow("link-local, no route") << network << "No route to host" << "169.254.2.1" << "nmcli connection add";
    // The blanks around the address must not stop it from being recognised as link-local.
    QTest::newRow("link-local timed out") << network << "Connection timed out" << " 169.254.2.1 " << "is the device plugged in";
    QTest::newRow("other address timed out") << network << "Connection timed out" << "192.168.1.9"
                                             << "nothing answered at \"192.168.1.9\" in time";
    QTest::newRow("other address unreachable") << network << "Network unreachable" << "10.1.1.1"
                                               << "\"10.1.1.1\" cannot be reached";
    QTest::newRow("no such host") << int(QAbstractSocket::HostNotFoundError) << "Host not found" << "eenote"
                                  << "the device's usual address is 169.254.2.1";
    // The escape character goes in as one raw byte and must come out as the four visible
    // characters \x1b, so that printing the hint cannot drive a terminal.
    QTest::newRow("control characters in the address")
        << network << "Network unreachable" << "a\x1b[2J" << "\"a\\x1b[2J\" cannot be reached";
}

void TestConnectHints::hintSuitsTheFailure()
{
    QFETCH(int, error);
    QFETCH(QString, text);
    QFETCH(QString, address);
    QFETCH(QString, hint);
    const QString given = connecthint(QAbstractSocket::SocketError(error), text, address);
    QVERIFY2(given.startsWith(QStringLiteral("Hint: ")), qPrintable(given));
    // Only the fragment is compared, so the wording around it may change. A failure prints the
    // whole hint.
    QVERIFY2(given.contains(hint), qPrintable(given));
}

QTEST_APPLESS_MAIN(TestConnectHints)
#include "tst_connecthints.moc"
