// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicecommandline.h"
#include "devicesimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop through a socket pair, because a
// signal handler may not touch Qt itself.
bool quitOnTerminationSignals(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return false;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // File times go out as seconds since the epoch. Without a zone named in
    // the environment, every conversion of a file time rereads the system's
    // zone file: one per listed file.
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", "UTC");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vellumsync-device"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELLUMSYNC_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(deviceDescription());
    parser.addHelpOption();
    // Not addVersionOption(): -v is never the version in the tool's programs, -V is.
    const QCommandLineOption version({QStringLiteral("V"), QStringLiteral("version")},
                                     QStringLiteral("Displays version information."));
    parser.addOption(version);
    addDeviceOptions(parser);
    parser.process(app);
    if (parser.isSet(version)) {
        std::printf("vellumsync-device %s\n", VELLUMSYNC_VERSION);
        return 0;
    }

    DeviceOptions options;
    QString error;
    if (!readDeviceOptions(parser, options, error)) {
        std::fprintf(stderr, "vellumsync-device: %s\n", qPrintable(error));
        return 2;
    }
    if (!quitOnTerminationSignals(app)) {
        std::fprintf(stderr, "vellumsync-device: cannot handle termination signals\n");
        return 1;
    }

    DeviceSimulator simulator(options);
    if (!simulator.listen()) {
        std::fprintf(stderr, "vellumsync-device: cannot listen on %s: %s\n",
                     qPrintable(options.host.toString()), qPrintable(simulator.errorString()));
        return 1;
    }
    std::printf("vellumsync-device: command port %u, data port %u\n", unsigned(simulator.commandPort()),
                unsigned(simulator.dataPort()));
    std::fflush(stdout);
    return app.exec();
}
