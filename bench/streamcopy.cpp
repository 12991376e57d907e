// SPDX-License-Identifier: GPL-3.0-or-later
// vellumsync-streamcopy: the plain loopback TCP stream a mirror run is
// measured against. It moves the same files' bytes with no requests, replies
// or listings in between: what the wire and the disk allow.
//
//   vellumsync-streamcopy serve ROOT
//       listens on 127.0.0.1 (a free port, printed as "vellumsync-streamcopy:
//       port P") and sends every file under ROOT to each client, one after the
//       other: a header line "<size> <relative path>" LF, then the bytes. The
//       client's first line says how: "all" at once, or "each" file on its
//       request line. The files are read in 1 MiB chunks, as the device
//       simulator reads them.
//   vellumsync-streamcopy fetch PORT TARGET [each] [md5]
//       connects to 127.0.0.1:PORT and writes the stream into files under
//       TARGET, reading the connection in pieces of at most 20000 bytes, the
//       mirror's read size; prints "files N bytes B" at the end. With "each"
//       it asks for the files one at a time, one round trip per file, the
//       least a protocol of one request per file costs. With "md5" it also
//       computes each file's MD5 as its bytes come, as the mirror does to
//       check them against the device's digest: what the wire, the disk and
//       the check allow.

#include "benchsockets.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using benchsockets::loopback;
using benchsockets::setNoDelay;
using benchsockets::writeAll;

constexpr size_t sendChunk = 1 << 20;
constexpr size_t readPiece = 20000;

[[noreturn]] void die(const std::string &what)
{
    benchsockets::die("vellumsync-streamcopy", what);
}

struct TreeFile
{
    std::string relativePath;
    fs::path path;
};

std::vector<TreeFile> filesUnder(const fs::path &root)
{
    std::vector<TreeFile> files;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files.push_back({fs::relative(entry.path(), root).generic_string(), entry.path()});
    }
    std::sort(files.begin(), files.end(),
              [](const TreeFile &a, const TreeFile &b) { return a.relativePath < b.relativePath; });
    return files;
}

bool flushStaged(int client, std::vector<char> &staging, size_t &filled)
{
    const bool ok = writeAll(client, staging.data(), filled);
    filled = 0;
    return ok;
}

// Puts one file, header and bytes, into the staging buffer, writing the buffer
// out whenever it is full; false when the client went away.
bool stageFile(int client, const TreeFile &file, std::vector<char> &staging, size_t &filled)
{
    const int fd = ::open(file.path.c_str(), O_RDONLY);
    if (fd < 0)
        die("open " + file.path.string());
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, 0, SEEK_SET);
    const std::string header = std::to_string(size) + ' ' + file.relativePath + '\n';
    bool ok = staging.size() - filled >= header.size() || flushStaged(client, staging, filled);
    if (ok) {
        std::memcpy(staging.data() + filled, header.data(), header.size());
        filled += header.size();
    }
    for (off_t left = size; ok && left > 0;) {
        if (filled == staging.size() && !flushStaged(client, staging, filled)) {
            ok = false;
            break;
        }
        const size_t room = std::min<size_t>(staging.size() - filled, size_t(left));
        const ssize_t got = ::read(fd, staging.data() + filled, room);
        if (got <= 0)
            die("read " + file.path.string());
        filled += size_t(got);
        left -= got;
    }
    ::close(fd);
    return ok;
}

// One request line from the client; false at the end of the connection.
bool readLine(int client, std::string &line)
{
    line.clear();
    char c = 0;
    while (true) {
        const ssize_t got = ::read(client, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}

// Serves one client: "all" sends the whole tree at once; "each" sends one
// file per "next" request, one round trip per file, as a request/reply
// protocol must at least take.
void serveClient(int client, const std::vector<TreeFile> &files)
{
    std::vector<char> staging(sendChunk);
    size_t filled = 0;
    std::string line;
    if (!readLine(client, line))
        return;
    const bool each = line == "each";
    for (const TreeFile &file : files) {
        if (each && !readLine(client, line))
            return;
        if (!stageFile(client, file, staging, filled) || (each && !flushStaged(client, staging, filled)))
            return;
    }
    if (each)
        readLine(client, line); // the request that finds nothing more
    else
        flushStaged(client, staging, filled);
}

int serve(const fs::path &root)
{
    const std::vector<TreeFile> files = filesUnder(root);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0)
        die("socket");
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        die("bind 127.0.0.1");
    if (::listen(listener, 4) != 0)
        die("listen");
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    std::printf("vellumsync-streamcopy: port %u\n", unsigned(ntohs(address.sin_port)));
    std::fflush(stdout);

    while (true) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) {
            if (errno == EINTR)
                continue;
            die("accept");
        }
        setNoDelay(client);
        serveClient(client, files);
        ::close(client);
    }
}

// A path from the stream that stays inside the target folder.
bool isSafeRelativePath(const std::string &path)
{
    if (path.empty() || path.front() == '/')
        return false;
    for (const fs::path &component : fs::path(path)) {
        if (component == "..")
            return false;
    }
    return true;
}

int fetch(int port, const fs::path &target, bool each, bool md5)
{
    const int connection = ::socket(AF_INET, SOCK_STREAM, 0);
    if (connection < 0)
        die("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    if (::connect(connection, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        die("connect 127.0.0.1:" + std::to_string(port));
    setNoDelay(connection);
    auto request = [&](const char *line) {
        if (!writeAll(connection, line, std::strlen(line)))
            die("write");
    };
    request(each ? "each\nnext\n" : "all\n");

    char piece[readPiece];
    std::string header;
    int output = -1;
    long long remaining = 0;
    long long files = 0;
    long long bytes = 0;
    QCryptographicHash digest(QCryptographicHash::Md5);

    auto startFile = [&](const std::string &line) {
        const size_t space = line.find(' ');
        const std::string path = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (!isSafeRelativePath(path)) {
            std::fprintf(stderr, "vellumsync-streamcopy: bad header \"%s\"\n", line.c_str());
            std::exit(1);
        }
        remaining = std::strtoll(line.c_str(), nullptr, 10);
        const fs::path file = target / path;
        fs::create_directories(file.parent_path());
        output = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (output < 0)
            die("create " + file.string());
        ++files;
        digest.reset();
    };
    auto endFileIfComplete = [&] {
        if (output >= 0 && remaining == 0) {
            // Finished as the mirror finishes it, before it compares it with the device's.
            if (md5)
                digest.result();
            ::close(output);
            output = -1;
            if (each)
                request("next\n");
        }
    };

    while (true) {
        const ssize_t got = ::read(connection, piece, readPiece);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            die("read");
        if (got == 0)
            break;
        size_t at = 0;
        while (at < size_t(got)) {
            if (output < 0) {
                const char *end = static_cast<const char *>(std::memchr(piece + at, '\n', size_t(got) - at));
                if (!end) {
                    header.append(piece + at, size_t(got) - at);
                    break;
                }
                header.append(piece + at, size_t(end - (piece + at)));
                at = size_t(end - piece) + 1;
                startFile(header);
                header.clear();
                endFileIfComplete();
                continue;
            }
            const size_t take = std::min<size_t>(size_t(got) - at, size_t(remaining));
            if (md5)
                digest.addData(QByteArrayView(piece + at, qsizetype(take)));
            if (!writeAll(output, piece + at, take))
                die("write");
            at += take;
            remaining -= take;
            bytes += take;
            endFileIfComplete();
        }
    }
    ::close(connection);
    if (output >= 0 || !header.empty()) {
        std::fprintf(stderr, "vellumsync-streamcopy: the stream ended inside a file\n");
        return 1;
    }
    std::printf("files %lld bytes %lld\n", files, bytes);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    ::signal(SIGPIPE, SIG_IGN);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 3)
        return serve(argv[2]);
    if (mode == "fetch" && argc >= 4) {
        const std::vector<std::string> flags(argv + 4, argv + argc);
        const auto given = [&](const char *flag) { return std::find(flags.begin(), flags.end(), flag) != flags.end(); };
        const bool known = std::all_of(flags.begin(), flags.end(), [](const std::string &f) { return f == "each" || f == "md5"; });
        if (known)
            return fetch(std::atoi(argv[2]), argv[3], given("each"), given("md5"));
    }
    std::fprintf(stderr, "usage: vellumsync-streamcopy serve ROOT | fetch PORT TARGET [each] [md5]\n");
    return 2;
}
