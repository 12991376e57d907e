// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktopnotifier.h"

#include "runwords.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

namespace {

// A session bus is there when its address is set or the user's runtime
// folder holds its socket; otherwise the bus library would try to launch one.
bool hassessionbus()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

} // namespace

RunNotice runnotice(const RunEnd &end)
{
    RunNotice notice;
    const RunStats &stats = end.stats;
    if (end.outcome != RunOutcome::Completed) {
        notice.failed = true;
        notice.summary = QStringLiteral("Vellumsync: the mirror failed");
        notice.body = outcomephrase(end.outcome);
        if (!end.cause.isEmpty())
            notice.body += QStringLiteral(": ") + end.cause;
        return notice;
    }
    notice.failed = !stats.clean();
    if (stats.dryrun)
        notice.summary = QStringLiteral("Vellumsync: %1 files to fetch").arg(stats.tofetch);
    else if (stats.downloaded == 0)
        notice.summary = QStringLiteral("Vellumsync: nothing new on the device");
    else if (stats.downloaded == 1)
        notice.summary = QStringLiteral("Vellumsync: 1 file came in");
    else
        notice.summary = QStringLiteral("Vellumsync: %1 files came in").arg(stats.downloaded);
    notice.body = runcounts(stats);
    return notice;
}

bool DesktopNotifier::notify(const RunNotice &notice)
{
    if (!hassessionbus())
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("/org/freedesktop/Notifications"),
                                                       QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("vellumsync"));
    // 1 normal, 2 critical: a failure stays until it is seen.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(notice.failed ? 2 : 1)));
    // The body may be read as markup: text from the device must stay text.
    call << QStringLiteral("Vellumsync") << uint(0) << QStringLiteral("vellumsync") << notice.summary
         << notice.body.toHtmlEscaped() << QStringList() << hints << int(-1);
    return bus.send(call);
}
