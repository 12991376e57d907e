// SPDX-License-Identifier: GPL-3.0-or-later
// vellumsync-linkcheck: how closely vellumsync-linkproxy keeps the delay and
// the rate it was asked for, measured through it end to end.
//
//   vellumsync-linkcheck serve
//       listens on 127.0.0.1 (a free port, printed as "vellumsync-linkcheck:
//       port P") and serves one client at a time. The client's first byte
//       says what to do: 'e' echo every byte; 'u' and an 8-byte length N
//       (at most 1 GiB): read N bytes, then answer one byte; 'd' and N: send
//       N bytes.
//   vellumsync-linkcheck measure DIRECT-PORT LINK-PORT DELAY-MS RATE-MBIT [BYTES]
//       DIRECT-PORT is the server's own port, LINK-PORT the proxy's route to
//       it. Round trips of one byte, directly and through the link, give the
//       one-way delay (half the difference); BYTES (default 4 MiB, at most
//       1 GiB) sent each way through the link, three times, give the rate
//       (the median), once the two delays are taken off. Prints two lines for
//       people, then one for scripts: "measured delay-median-us A
//       delay-p90-us B delay-max-us C up-mbit D down-mbit E".

#include "benchsockets.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using benchsockets::loopback;
using benchsockets::setNoDelay;
using benchsockets::writeAll;

using Clock = std::chrono::steady_clock;

constexpr int pings = 200;
constexpr int transfers = 3;
constexpr size_t piece = 64 * 1024;
constexpr uint64_t largestTransfer = uint64_t(1) << 30;

[[noreturn]] void die(const std::string &what)
{
    benchsockets::die("vellumsync-linkcheck", what);
}

bool readAll(int fd, char *data, size_t length)
{
    while (length > 0) {
        const ssize_t got = ::read(fd, data, length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        length -= size_t(got);
    }
    return true;
}

// Reads and drops exactly `length` bytes.
bool drain(int fd, uint64_t length)
{
    std::vector<char> buffer(piece);
    while (length > 0) {
        const ssize_t got = ::read(fd, buffer.data(), size_t(std::min<uint64_t>(length, piece)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        length -= uint64_t(got);
    }
    return true;
}

bool sendZeros(int fd, uint64_t length)
{
    const std::vector<char> buffer(piece);
    while (length > 0) {
        const size_t count = size_t(std::min<uint64_t>(length, piece));
        if (!writeAll(fd, buffer.data(), count))
            return false;
        length -= count;
    }
    return true;
}

void putLength(char *to, uint64_t length)
{
    for (int index = 7; index >= 0; --index, length >>= 8)
        to[index] = char(length & 0xff);
}

uint64_t getLength(const char *from)
{
    uint64_t length = 0;
    for (int index = 0; index < 8; ++index)
        length = (length << 8) | uint8_t(from[index]);
    return length;
}

void serveClient(int client)
{
    char command = 0;
    if (!readAll(client, &command, 1))
        return;
    if (command == 'e') {
        char byte = 0;
        while (readAll(client, &byte, 1) && writeAll(client, &byte, 1)) { }
        return;
    }
    char header[8];
    if ((command != 'u' && command != 'd') || !readAll(client, header, sizeof header))
        return;
    const uint64_t length = getLength(header);
    if (length > largestTransfer)
        return;
    if (command == 'u') {
        const char done = 'k';
        if (drain(client, length))
            writeAll(client, &done, 1);
    } else {
        sendZeros(client, length);
    }
}

int serve()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0)
        die("socket");
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(0);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        die("bind 127.0.0.1");
    if (::listen(listener, 4) != 0)
        die("listen");
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    std::printf("vellumsync-linkcheck: port %u\n", unsigned(ntohs(address.sin_port)));
    std::fflush(stdout);
    while (true) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) {
            if (errno == EINTR)
                continue;
            die("accept");
        }
        setNoDelay(client);
        serveClient(client);
        ::close(client);
    }
}

// A connection that has had time to reach the server, so that the proxy's
// delayed connect does not count in what is measured next.
int connectTo(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        die("socket");
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        die("connect 127.0.0.1:" + std::to_string(port));
    setNoDelay(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fd;
}

double micros(Clock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

// Round trips of one byte each, in microseconds, sorted.
std::vector<double> roundTrips(uint16_t port)
{
    const int fd = connectTo(port);
    if (!writeAll(fd, "e", 1))
        die("write");
    std::vector<double> trips;
    char byte = 'x';
    for (int index = 0; index < pings + 10; ++index) {
        const Clock::time_point start = Clock::now();
        if (!writeAll(fd, &byte, 1) || !readAll(fd, &byte, 1))
            die("echo");
        if (index >= 10) // the first few warm up both ends
            trips.push_back(micros(Clock::now() - start));
    }
    ::close(fd);
    std::sort(trips.begin(), trips.end());
    return trips;
}

double at(const std::vector<double> &sorted, double quantile)
{
    return sorted[std::min(sorted.size() - 1, size_t(quantile * double(sorted.size())))];
}

// Microseconds from the first byte sent to the whole transfer done, one way.
double transfer(uint16_t port, char direction, uint64_t bytes)
{
    const int fd = connectTo(port);
    char header[9] = {direction};
    putLength(header + 1, bytes);
    const Clock::time_point start = Clock::now();
    bool ok = writeAll(fd, header, sizeof header);
    if (direction == 'u') {
        char done = 0;
        ok = ok && sendZeros(fd, bytes) && readAll(fd, &done, 1);
    } else {
        ok = ok && drain(fd, bytes);
    }
    const double took = micros(Clock::now() - start);
    ::close(fd);
    if (!ok)
        die("transfer");
    return took;
}

int measure(uint16_t direct, uint16_t link, double delayMs, double rateMbit, uint64_t bytes)
{
    const std::vector<double> plain = roundTrips(direct);
    const std::vector<double> linked = roundTrips(link);
    const double loopbackTrip = at(plain, 0.5);
    std::vector<double> oneWay;
    for (const double trip : linked)
        oneWay.push_back((trip - loopbackTrip) / 2);
    const double median = at(oneWay, 0.5);
    const double p90 = at(oneWay, 0.9);
    const double longest = oneWay.back();

    // Time on the line: the transfer less the delay there and the delay back.
    auto rate = [&](char direction, uint64_t lineBytes) {
        std::vector<double> rates;
        for (int index = 0; index < transfers; ++index)
            rates.push_back(double(lineBytes) * 8 / (transfer(link, direction, bytes) - 2 * median - loopbackTrip));
        std::sort(rates.begin(), rates.end());
        return at(rates, 0.5);
    };
    const double up = rate('u', bytes + 9);
    const double down = rate('d', bytes);

    std::printf("one-way delay: asked %.3f ms; measured median %.3f ms, 90th percentile %.3f ms, at most %.3f ms "
                "(%d round trips of one byte; loopback's own round trip of %.0f us taken off)\n",
                delayMs, median / 1000, p90 / 1000, longest / 1000, pings, loopbackTrip);
    std::printf("rate: asked %.1f Mbit/s; measured %.2f Mbit/s client to server, %.2f Mbit/s server to client "
                "(median of %d transfers of %.1f MiB each way)\n",
                rateMbit, up, down, transfers, double(bytes) / (1 << 20));
    std::printf("measured delay-median-us %.0f delay-p90-us %.0f delay-max-us %.0f up-mbit %.2f down-mbit %.2f\n",
                median, p90, longest, up, down);
    return 0;
}

bool parsePort(const char *text, uint16_t &port)
{
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    port = uint16_t(value);
    return end != text && *end == '\0' && value >= 1 && value <= 65535;
}

} // namespace

int main(int argc, char *argv[])
{
    ::signal(SIGPIPE, SIG_IGN);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 2)
        return serve();
    uint16_t direct = 0, link = 0;
    if (mode == "measure" && (argc == 6 || argc == 7) && parsePort(argv[2], direct) && parsePort(argv[3], link)) {
        const double delayMs = std::atof(argv[4]);
        const double rateMbit = std::atof(argv[5]);
        const uint64_t bytes = argc == 7 ? std::strtoull(argv[6], nullptr, 10) : uint64_t(4) << 20;
        if (rateMbit > 0 && bytes > 0 && bytes <= largestTransfer)
            return measure(direct, link, delayMs, rateMbit, bytes);
    }
    std::fprintf(stderr, "usage: vellumsync-linkcheck serve | measure DIRECT-PORT LINK-PORT DELAY-MS RATE-MBIT [BYTES]\n");
    return 2;
}
