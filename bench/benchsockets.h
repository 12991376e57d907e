// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Plain POSIX sockets on 127.0.0.1 for the benchmark tools that measure what
// the mirror is compared with: no Qt, nothing between them and the system.

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace benchsockets {

// Ends the tool with the system's reason for what failed.
[[noreturn]] inline void die(const char *tool, const std::string &what)
{
    std::fprintf(stderr, "%s: %s: %s\n", tool, what.c_str(), std::strerror(errno));
    std::exit(1);
}

inline sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

inline void setNoDelay(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Writes all of data, however the system splits it; false on an error or a closed peer.
inline bool writeAll(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        length -= size_t(written);
    }
    return true;
}

} // namespace benchsockets
