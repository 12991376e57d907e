// SPDX-License-Identifier: GPL-3.0-or-later
// vellumsync-linkproxy: a link as slow as the device's USB network link, for
// the benchmarks. On loopback a round trip costs microseconds and hides what a
// round trip per file costs a user; through this proxy every byte takes a
// one-way delay and each direction is paced at a rate.
//
//   vellumsync-linkproxy [--delay MS] [--rate MBIT] [--segment BYTES] ROUTE...
//       ROUTE is a port of 127.0.0.1 to forward to, or PORT:commands for the
//       device's command port, whose requests are then counted. The proxy
//       listens on a free port of 127.0.0.1 for each route and prints them
//       in route order on one line: "vellumsync-linkproxy: ports P1 P2 ...".
//       It listens on and connects to 127.0.0.1 only.
//
// The link: each direction is one line shared by every connection, as on a
// real link. Bytes leave in segments of at most --segment bytes (default
// 1448, the payload of a 1500-byte frame), each once the one before it has
// left, at --rate megabits (10^6 bits) of payload per second (default 80; 0:
// no pacing), and reach the far end --delay milliseconds (default 1) after
// they have left. A connection reaches the server one delay after the client
// opened it; an end of stream arrives one delay after it was sent. Deadlines
// are absolute times on a timerfd with a timer slack of 1 ns, waited for in
// epoll; nothing sleeps per chunk. Where the system allows it, the proxy runs
// at the lowest real-time priority, so that it wakes on time even when the
// programs it carries keep every CPU busy.
//
// What it prints on standard output, besides the ports:
//   - whether it got the real-time priority: "vellumsync-linkproxy:
//     scheduling: real-time (...)" or "scheduling: normal (...)";
//   - when the client's end of a command connection has ended:
//     "vellumsync-linkproxy: port P: N requests (listfile A, xmlfile B,
//     downloadfile C, uploadfile D, other E)";
//   - on SIGUSR1 (then the figures start again) and when it ends (SIGTERM,
//     SIGINT): how late segments were handed on after their deadlines,
//     "vellumsync-linkproxy: N segments, late by median A us, 99th
//     percentile B us, at most C us"; segments that were due while their
//     destination took nothing more do not count.

#include "benchsockets.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <sched.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

using benchsockets::loopback;
using benchsockets::setNoDelay;
using benchsockets::writeAll;

using Nanos = int64_t;

constexpr size_t readPiece = 64 * 1024;
// Bytes a direction of one connection holds before it stops reading its
// source: far more than a round trip's worth at any rate the benchmarks use,
// so that pacing, not this limit, sets the pace.
constexpr size_t queueLimit = 256 * 1024;
// A request without a terminator this long is counted as "other" and dropped.
constexpr size_t longestRequest = 1 << 20;
// The device's frame terminator: the six printable characters \n::\n.
constexpr char terminator[] = "\\n::\\n";
constexpr size_t terminatorLength = sizeof terminator - 1;

[[noreturn]] void die(const std::string &what)
{
    benchsockets::die("vellumsync-linkproxy", what);
}

Nanos monotonicNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return Nanos(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct LinkSettings
{
    Nanos delay = 1000000;
    double bitsPerSecond = 80e6;
    size_t segmentBytes = 1448;

    Nanos serialization(size_t bytes) const
    {
        return bitsPerSecond > 0 ? Nanos(std::llround(double(bytes) * 8e9 / bitsPerSecond)) : 0;
    }
};

// One direction of the link, shared by all connections: when its line is
// free again.
struct Line
{
    Nanos busyUntil = 0;
};

// How late segments were handed on after their deadlines, in microseconds.
class Lateness
{
public:
    void add(Nanos late)
    {
        const int64_t micros = std::max<int64_t>(0, late / 1000);
        ++counts[size_t(std::min<int64_t>(micros, int64_t(counts.size()) - 1))];
        longest = std::max(longest, micros);
        ++total;
    }

    std::string summary() const
    {
        char line[200];
        std::snprintf(line, sizeof line,
                      "vellumsync-linkproxy: %llu segments, late by median %lld us, 99th percentile %lld us, at most %lld us",
                      static_cast<unsigned long long>(total), static_cast<long long>(quantile(0.5)),
                      static_cast<long long>(quantile(0.99)), static_cast<long long>(longest));
        return line;
    }

    void reset() { *this = Lateness(); }

private:
    int64_t quantile(double q) const
    {
        if (total == 0)
            return 0;
        const uint64_t rank = uint64_t(std::ceil(q * double(total)));
        uint64_t seen = 0;
        for (size_t micros = 0; micros < counts.size(); ++micros) {
            seen += counts[micros];
            if (seen >= rank)
                return micros + 1 == counts.size() ? longest : int64_t(micros);
        }
        return longest;
    }

    std::vector<uint64_t> counts = std::vector<uint64_t>(100001); // the last one: 100 ms or more
    int64_t longest = 0;
    uint64_t total = 0;
};

// The device requests in the bytes a client sends on a command connection,
// counted by their first line.
class RequestCounter
{
public:
    void feed(const char *bytes, size_t length)
    {
        const size_t searchFrom = pending.size() > terminatorLength ? pending.size() - terminatorLength + 1 : 0;
        pending.append(bytes, length);
        size_t start = 0;
        size_t at = pending.find(terminator, searchFrom, terminatorLength);
        while (at != std::string::npos) {
            count(pending.substr(start, std::min(pending.find('\n', start), at) - start));
            start = at + terminatorLength;
            at = pending.find(terminator, start, terminatorLength);
        }
        pending.erase(0, start);
        if (pending.size() > longestRequest) {
            ++other;
            pending.erase(0, pending.size() - terminatorLength);
        }
    }

    std::string summary(uint16_t port) const
    {
        char line[240];
        std::snprintf(line, sizeof line,
                      "vellumsync-linkproxy: port %u: %llu requests (listfile %llu, xmlfile %llu, downloadfile %llu, "
                      "uploadfile %llu, other %llu)",
                      unsigned(port), static_cast<unsigned long long>(listfile + xmlfile + downloadfile + uploadfile + other),
                      static_cast<unsigned long long>(listfile), static_cast<unsigned long long>(xmlfile),
                      static_cast<unsigned long long>(downloadfile), static_cast<unsigned long long>(uploadfile),
                      static_cast<unsigned long long>(other));
        return line;
    }

private:
    void count(const std::string &word)
    {
        if (word == "listfile")
            ++listfile;
        else if (word == "xmlfile")
            ++xmlfile;
        else if (word == "downloadfile")
            ++downloadfile;
        else if (word == "uploadfile")
            ++uploadfile;
        else
            ++other;
    }

    std::string pending;
    uint64_t listfile = 0, xmlfile = 0, downloadfile = 0, uploadfile = 0, other = 0;
};

struct Segment
{
    uint64_t end; // stream offset just past its last byte
    Nanos due;    // when its last byte reaches the far end
    bool noted = false;
};

// The bytes of one direction of one connection that are on the link.
struct Pipe
{
    std::vector<char> buffer; // bytes from offset `written` on start at buffer[begin]
    size_t begin = 0;
    uint64_t written = 0;
    uint64_t taken = 0;
    std::deque<Segment> segments;
    bool sourceEnded = false;
    Nanos endDue = 0;
    bool endDelivered = false;
    bool blocked = false; // the destination took no more; waiting until it is writable
    Nanos unblockedAt = 0;

    size_t queued() const { return size_t(taken - written); }
    bool reading(size_t limit = queueLimit) const { return !sourceEnded && queued() < limit; }
};

struct Route
{
    uint16_t target = 0;
    bool commands = false;
    uint16_t port = 0;
    int listener = -1;
};

struct Connection
{
    const Route *route = nullptr;
    int client = -1;
    int server = -1;
    Nanos connectDue = 0;
    bool connecting = false;
    bool connected = false;
    Pipe up;   // client to server
    Pipe down; // server to client
    std::optional<RequestCounter> requests;
    bool requestsShown = false;
    uint32_t interest[2] = {0, 0};
    bool registered[2] = {false, false};
};

enum class Tag : uint64_t { Timer = 1, Signal = 2, Listener = 3, Socket = 4 };

uint64_t tagged(Tag tag, uint64_t value)
{
    return (value << 3) | uint64_t(tag);
}

class LinkProxy
{
public:
    LinkProxy(LinkSettings settings, std::vector<Route> routes)
        : link(settings)
        , routes(std::move(routes))
    {
    }

    void listen()
    {
        for (Route &route : routes) {
            route.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (route.listener < 0)
                die("socket");
            const int on = 1;
            ::setsockopt(route.listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in address = loopback(0);
            if (::bind(route.listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
                die("bind 127.0.0.1");
            if (::listen(route.listener, 16) != 0)
                die("listen");
            socklen_t length = sizeof address;
            ::getsockname(route.listener, reinterpret_cast<sockaddr *>(&address), &length);
            route.port = ntohs(address.sin_port);
        }
    }

    void printPorts() const
    {
        std::string line = "vellumsync-linkproxy: ports";
        for (const Route &route : routes)
            line += ' ' + std::to_string(route.port);
        say(line);
    }

    int run()
    {
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
        // The lowest real-time priority, where the system allows it: a deadline
        // then does not wait behind the very programs whose time is measured.
        const sched_param priority{1};
        if (::sched_setscheduler(0, SCHED_FIFO, &priority) == 0)
            say("vellumsync-linkproxy: scheduling: real-time (SCHED_FIFO, priority 1)");
        else
            say(std::string("vellumsync-linkproxy: scheduling: normal (no real-time priority: ") + std::strerror(errno)
                + "); deadlines wait for a CPU under load");
        epoll = ::epoll_create1(EPOLL_CLOEXEC);
        timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGUSR1);
        ::sigprocmask(SIG_BLOCK, &signals, nullptr);
        const int signalFd = ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
        if (epoll < 0 || timer < 0 || signalFd < 0)
            die("epoll, timerfd or signalfd");
        watch(timer, EPOLLIN, tagged(Tag::Timer, 0));
        watch(signalFd, EPOLLIN, tagged(Tag::Signal, 0));
        for (size_t index = 0; index < routes.size(); ++index)
            watch(routes[index].listener, EPOLLIN, tagged(Tag::Listener, index));

        epoll_event events[64];
        while (true) {
            const Nanos next = nextDeadline();
            const Nanos now = monotonicNow();
            int timeout = -1;
            if (next != 0 && next <= now)
                timeout = 0;
            else
                armTimer(next);
            const int ready = ::epoll_wait(epoll, events, 64, timeout);
            if (ready < 0 && errno != EINTR)
                die("epoll_wait");
            const Nanos woke = monotonicNow();
            for (int index = 0; index < ready; ++index) {
                const uint64_t data = events[index].data.u64;
                const uint64_t value = data >> 3;
                switch (Tag(data & 7)) {
                case Tag::Timer: {
                    uint64_t expirations = 0;
                    while (::read(timer, &expirations, sizeof expirations) > 0) { }
                    armedFor = 0;
                    break;
                }
                case Tag::Signal: {
                    signalfd_siginfo info{};
                    while (::read(signalFd, &info, sizeof info) == ssize_t(sizeof info)) {
                        say(lateness.summary());
                        if (info.ssi_signo != SIGUSR1)
                            return 0;
                        lateness.reset();
                    }
                    break;
                }
                case Tag::Listener:
                    accept(routes[value], woke);
                    break;
                case Tag::Socket:
                    socketEvent(value >> 1, value & 1, events[index].events, woke);
                    break;
                }
            }
            advance(monotonicNow());
        }
    }

private:
    static void say(const std::string &line)
    {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }

    void watch(int fd, uint32_t events, uint64_t data)
    {
        epoll_event event{};
        event.events = events;
        event.data.u64 = data;
        if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0)
            die("epoll_ctl");
    }

    void armTimer(Nanos deadline)
    {
        if (deadline == armedFor)
            return;
        itimerspec when{};
        when.it_value.tv_sec = deadline / 1000000000;
        when.it_value.tv_nsec = deadline % 1000000000;
        // A deadline of 0, nothing due, disarms the timer.
        ::timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr);
        armedFor = deadline;
    }

    void accept(const Route &route, Nanos now)
    {
        while (true) {
            const int client = ::accept4(route.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return;
                die("accept"); // out of descriptors: waiting would only spin
            }
            setNoDelay(client);
            auto connection = std::make_unique<Connection>();
            connection->route = &route;
            connection->client = client;
            connection->connectDue = now + link.delay;
            if (route.commands)
                connection->requests.emplace();
            const uint64_t id = nextId++;
            connections.emplace(id, std::move(connection));
            updateInterest(id);
        }
    }

    void startConnect(uint64_t id, Connection &connection)
    {
        connection.connectDue = 0;
        connection.server = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (connection.server < 0) {
            abort(id);
            return;
        }
        setNoDelay(connection.server);
        const sockaddr_in address = loopback(connection.route->target);
        if (::connect(connection.server, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
            connection.connected = true;
        } else if (errno == EINPROGRESS) {
            connection.connecting = true;
        } else {
            abort(id);
            return;
        }
        updateInterest(id);
    }

    void socketEvent(uint64_t id, int side, uint32_t events, Nanos now)
    {
        const auto found = connections.find(id);
        if (found == connections.end())
            return;
        Connection &connection = *found->second;
        const int fd = side == 0 ? connection.client : connection.server;
        Pipe &outgoing = side == 0 ? connection.up : connection.down;
        Pipe &incoming = side == 0 ? connection.down : connection.up;
        if (side == 1 && connection.connecting) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                abort(id);
                return;
            }
            connection.connecting = false;
            connection.connected = true;
        } else if (events & EPOLLOUT) {
            incoming.blocked = false;
            incoming.unblockedAt = now;
        }
        if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && outgoing.reading())
            take(connection, side, now);
        if (!connections.count(id))
            return;
        updateInterest(id);
    }

    // Reads what the source of one side has, up to the queue's limit, and
    // gives every segment its time on the line and its arrival.
    void take(Connection &connection, int side, Nanos now, size_t limit = queueLimit)
    {
        Pipe &pipe = side == 0 ? connection.up : connection.down;
        const int from = side == 0 ? connection.client : connection.server;
        Line &line = side == 0 ? upLine : downLine;
        std::optional<RequestCounter> &requests = side == 0 ? connection.requests : noRequests;
        while (pipe.reading(limit)) {
            const size_t room = std::min(readPiece, limit - pipe.queued());
            const size_t end = pipe.begin + pipe.queued();
            if (pipe.buffer.size() < end + room)
                pipe.buffer.resize(end + room);
            const ssize_t got = ::recv(from, pipe.buffer.data() + end, room, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (got <= 0) {
                // An end or an error: what was read still crosses, then the
                // end does, after what the other connections' peers sent
                // before it, which may still wait in the proxy's sockets.
                takeOthers(connection, side, now);
                pipe.sourceEnded = true;
                pipe.endDue = std::max(now, line.busyUntil) + link.delay;
                if (requests && !connection.requestsShown) {
                    connection.requestsShown = true;
                    say(requests->summary(connection.route->port));
                }
                return;
            }
            if (requests)
                requests->feed(pipe.buffer.data() + end, size_t(got));
            for (uint64_t at = pipe.taken, last = pipe.taken + uint64_t(got); at < last;) {
                const size_t piece = size_t(std::min<uint64_t>(link.segmentBytes, last - at));
                line.busyUntil = std::max(now, line.busyUntil) + link.serialization(piece);
                at += piece;
                pipe.segments.push_back({at, line.busyUntil + link.delay});
            }
            pipe.taken += uint64_t(got);
        }
    }

    // Puts on the line everything the other connections of this side's
    // direction have received, whatever their queues hold: bytes cross the
    // link in the order they were sent across connections.
    void takeOthers(const Connection &ending, int side, Nanos now)
    {
        if (takingOthers)
            return;
        takingOthers = true;
        for (const auto &[id, other] : connections) {
            if (other.get() != &ending && other->connected)
                take(*other, side, now, std::numeric_limits<size_t>::max() / 2);
        }
        takingOthers = false;
    }

    // Hands on every byte that is due, and the end of the stream when it is.
    // False when the destination has gone.
    bool deliver(Pipe &pipe, int to, Nanos now)
    {
        uint64_t dueEnd = pipe.written;
        for (Segment &segment : pipe.segments) {
            if (segment.due > now)
                break;
            // What became due while the destination took nothing is late by the destination's doing.
            if (!segment.noted && !pipe.blocked && segment.due >= pipe.unblockedAt)
                lateness.add(now - segment.due);
            segment.noted = true;
            dueEnd = segment.end;
        }
        while (!pipe.blocked && pipe.written < dueEnd) {
            const ssize_t sent =
                ::send(to, pipe.buffer.data() + pipe.begin, size_t(dueEnd - pipe.written), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pipe.blocked = true;
                break;
            }
            if (sent < 0)
                return false;
            pipe.written += uint64_t(sent);
            pipe.begin += size_t(sent);
        }
        while (!pipe.segments.empty() && pipe.segments.front().end <= pipe.written)
            pipe.segments.pop_front();
        if (pipe.queued() == 0) {
            pipe.begin = 0;
        } else if (pipe.begin > pipe.buffer.size() / 2) {
            std::memmove(pipe.buffer.data(), pipe.buffer.data() + pipe.begin, pipe.queued());
            pipe.begin = 0;
        }
        if (pipe.sourceEnded && !pipe.endDelivered && pipe.queued() == 0 && now >= pipe.endDue) {
            ::shutdown(to, SHUT_WR);
            pipe.endDelivered = true;
        }
        return true;
    }

    // Starts the connects and hands on the bytes whose time has come.
    void advance(Nanos now)
    {
        std::vector<uint64_t> ids;
        ids.reserve(connections.size());
        for (const auto &[id, connection] : connections)
            ids.push_back(id);
        for (const uint64_t id : ids) {
            Connection &connection = *connections.at(id);
            if (connection.connectDue != 0 && connection.connectDue <= now) {
                startConnect(id, connection);
                if (!connections.count(id))
                    continue;
            }
            if (connection.connected) {
                if (!deliver(connection.up, connection.server, now) || !deliver(connection.down, connection.client, now)) {
                    abort(id);
                    continue;
                }
            }
            if (connection.up.endDelivered && connection.down.endDelivered)
                close(id);
            else
                updateInterest(id);
        }
    }

    static Nanos pipeDeadline(const Pipe &pipe)
    {
        if (pipe.blocked)
            return 0;
        if (!pipe.segments.empty())
            return pipe.segments.front().due;
        return pipe.sourceEnded && !pipe.endDelivered ? pipe.endDue : 0;
    }

    // The earliest time at which something is due, or 0.
    Nanos nextDeadline() const
    {
        Nanos next = 0;
        auto consider = [&next](Nanos due) {
            if (due != 0 && (next == 0 || due < next))
                next = due;
        };
        for (const auto &[id, connection] : connections) {
            consider(connection->connectDue);
            if (connection->connected) {
                consider(pipeDeadline(connection->up));
                consider(pipeDeadline(connection->down));
            }
        }
        return next;
    }

    void updateInterest(uint64_t id)
    {
        Connection &connection = *connections.at(id);
        const uint32_t wanted[2] = {
            (connection.up.reading() ? uint32_t(EPOLLIN) : 0u) | (connection.down.blocked ? uint32_t(EPOLLOUT) : 0u),
            connection.connecting ? uint32_t(EPOLLOUT)
                                  : (connection.down.reading() ? uint32_t(EPOLLIN) : 0u)
                    | (connection.up.blocked ? uint32_t(EPOLLOUT) : 0u),
        };
        const int fds[2] = {connection.client, connection.server};
        for (int side = 0; side < 2; ++side) {
            if (fds[side] < 0 || (wanted[side] == connection.interest[side] && connection.registered[side]))
                continue;
            epoll_event event{};
            event.events = wanted[side];
            event.data.u64 = tagged(Tag::Socket, (id << 1) | uint64_t(side));
            // A socket waited on for nothing leaves the set, so that its hang-up cannot wake the loop over and over.
            if (wanted[side] == 0) {
                if (connection.registered[side])
                    ::epoll_ctl(epoll, EPOLL_CTL_DEL, fds[side], nullptr);
                connection.registered[side] = false;
            } else {
                ::epoll_ctl(epoll, connection.registered[side] ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fds[side], &event);
                connection.registered[side] = true;
            }
            connection.interest[side] = wanted[side];
        }
    }

    void close(uint64_t id)
    {
        const auto found = connections.find(id);
        if (found == connections.end())
            return;
        Connection &connection = *found->second;
        if (connection.requests && !connection.requestsShown)
            say(connection.requests->summary(connection.route->port));
        for (const int fd : {connection.client, connection.server}) {
            if (fd >= 0)
                ::close(fd); // closing also takes it out of the epoll set
        }
        connections.erase(found);
    }

    // One end failed: both ends go at once.
    void abort(uint64_t id) { close(id); }

    LinkSettings link;
    std::vector<Route> routes;
    std::map<uint64_t, std::unique_ptr<Connection>> connections;
    bool takingOthers = false;
    uint64_t nextId = 1;
    Line upLine;
    Line downLine;
    std::optional<RequestCounter> noRequests;
    Lateness lateness;
    int epoll = -1;
    int timer = -1;
    Nanos armedFor = 0;
};

bool parseNumber(const char *text, double lowest, double highest, double &value)
{
    char *end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && value >= lowest && value <= highest;
}

int usage()
{
    std::fprintf(stderr, "usage: vellumsync-linkproxy [--delay MS] [--rate MBIT] [--segment BYTES] PORT[:commands]...\n");
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    LinkSettings settings;
    std::vector<Route> routes;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        double value = 0;
        if (argument == "--delay" || argument == "--rate" || argument == "--segment") {
            if (index + 1 >= argc)
                return usage();
            const char *text = argv[++index];
            if (argument == "--delay" && parseNumber(text, 0, 10000, value)) {
                settings.delay = Nanos(std::llround(value * 1e6));
            } else if (argument == "--rate" && parseNumber(text, 0, 100000, value)) {
                settings.bitsPerSecond = value * 1e6;
            } else if (argument == "--segment" && parseNumber(text, 1, 65536, value) && value == std::floor(value)) {
                settings.segmentBytes = size_t(value);
            } else {
                std::fprintf(stderr, "vellumsync-linkproxy: %s needs %s, not \"%s\"\n", argument.c_str(),
                             argument == "--delay"  ? "milliseconds from 0 to 10000"
                             : argument == "--rate" ? "megabits per second from 0 to 100000"
                                                    : "a whole number of bytes from 1 to 65536",
                             text);
                return 2;
            }
            continue;
        }
        Route route;
        const size_t colon = argument.find(':');
        const std::string port = argument.substr(0, colon);
        if (colon != std::string::npos && argument.substr(colon + 1) != "commands")
            return usage();
        route.commands = colon != std::string::npos;
        if (!parseNumber(port.c_str(), 1, 65535, value) || value != std::floor(value)) {
            std::fprintf(stderr, "vellumsync-linkproxy: \"%s\" is not a port of 127.0.0.1\n", argument.c_str());
            return 2;
        }
        route.target = uint16_t(value);
        routes.push_back(route);
    }
    if (routes.empty())
        return usage();
    LinkProxy proxy(settings, std::move(routes));
    proxy.listen();
    proxy.printPorts();
    return proxy.run();
}
