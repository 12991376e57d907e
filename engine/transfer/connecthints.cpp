// SPDX-License-Identifier: GPL-3.0-or-later
#include "connecthints.h"

#include "printable.h"

#include <QHostAddress>

namespace {

bool islinklocal(const QString &address)
{
    return address.trimmed().startsWith(QLatin1String("169.254."));
}

// This computer itself: a refused connection there means no program listens,
// typically a simulator that is not running.
bool isloopback(const QString &address)
{
    const QString trimmed = address.trimmed();
    return trimmed.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(trimmed).isLoopback();
}

// The device is reached over its USB network link; on Linux that interface
// needs a link-local address of its own before anything answers.
QString linkhint()
{
    return QStringLiteral(
        "Hint: is the device plugged in and switched on? Its USB network interface needs a link-local "
        "address: see it with \"ip -br addr\"; on a NetworkManager system give it one with "
        "\"nmcli connection add type ethernet ifname IFACE con-name ea800 ipv4.method link-local ipv6.method ignore\" "
        "(IFACE is the device's interface, e.g. usb0).");
}

} // namespace

// The first test that fits picks the hint, so their order matters. Refusals come first because a
// refusal is itself an answer: a link-local address that refuses gets the advice about ports, not
// the one about this computer's missing interface address.
QString connecthint(QAbstractSocket::SocketError error, const QString &errortext, const QString &address)
{
    const QString shown = quoted(address.trimmed());
    if (error == QAbstractSocket::ConnectionRefusedError && isloopback(address))
        return QStringLiteral("Hint: nothing answers there: is the device (or the simulator) running?");
    if (error == QAbstractSocket::ConnectionRefusedError) {
        return QStringLiteral("Hint: something answers at %1, but not the device's service on these ports; "
                              "check the command and data ports.")
            .arg(shown);
    }
    if (error == QAbstractSocket::HostNotFoundError)
        return QStringLiteral("Hint: %1 is not an address this computer can find; the device's usual address is 169.254.2.1.").arg(shown);
    // The wording is tested, not the error code, so whatever error carries these words gets the
    // same hint as a direct call of timeouthint().
    if (errortext.contains(QLatin1String("timed out"), Qt::CaseInsensitive))
        return timeouthint(address);
    if (islinklocal(address))
        return linkhint();
    return QStringLiteral("Hint: %1 cannot be reached from this computer; is the device connected, and is this its address?")
        .arg(shown);
}

QString timeouthint(const QString &address)
{
    if (islinklocal(address))
        return linkhint();
    return QStringLiteral("Hint: nothing answered at %1 in time; is the device switched on, and is this its address?")
        .arg(quoted(address.trimmed()));
}
