// SPDX-License-Identifier: GPL-3.0-or-later
#include "interruptwatcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Carries a signal from its handler to the Qt event loop: the handler writes the signal's number
// as one byte into a socket pair, and a notifier on the other end reads it and emits interrupted.
// The pair is global to the process, so one watcher at a time can use it.
const int watchedsignals[] = {SIGINT, SIGTERM, SIGHUP};

int signalpipe[2] = {-1, -1};

void onsignal(int signalnumber)
{
    const char byte = char(signalnumber);
    // Nothing else is safe in a signal handler; the event loop does the rest.
    [[maybe_unused]] const ssize_t written = ::write(signalpipe[0], &byte, 1);
}

} // namespace

InterruptWatcher::InterruptWatcher(QObject *parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalpipe) != 0)
        return;
    notifier = new QSocketNotifier(signalpipe[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        if (::read(signalpipe[1], &byte, 1) == 1)
            emit interrupted(int(byte));
    });

    struct sigaction action = {};
    action.sa_handler = onsignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalnumber : watchedsignals)
        ::sigaction(signalnumber, &action, nullptr);
}

InterruptWatcher::~InterruptWatcher()
{
    // Default handling comes back first, so that no handler writes to a descriptor closed below.
    for (const int signalnumber : watchedsignals)
        ::signal(signalnumber, SIG_DFL);
    delete notifier;
    ::close(signalpipe[0]);
    ::close(signalpipe[1]);
    signalpipe[0] = signalpipe[1] = -1;
}
