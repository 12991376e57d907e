// SPDX-License-Identifier: GPL-3.0-or-later
// vellumsync-digestbench: loading the digest cache, on caches of several
// sizes up to the largest one read, to show the time per line stays flat and
// the memory stays a small multiple of the file.
//
//   vellumsync-digestbench --folder DIR [--lines 10000,80000] [benchmark flags]
//
// Each cache is written once into DIR/<lines>/.vellumsync/digests, with paths
// as a music library has them. Each benchmark is named "load/<lines>"; the
// counter "per_line" is the time of one line, "bytes" the file's size and
// "resident" the memory a loaded cache holds (resident set, loaded less empty).

#include "digestcache.h"
#include "toolfolder.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The resident set of this process now, in bytes.
double residentbytes()
{
    long pages = 0;
    long resident = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

// A cache of lines entries for the target folder, as the tool writes it.
QString cachefor(const QString &folder, int lines)
{
    const QString target = QStringLiteral("%1/%2").arg(folder).arg(lines);
    const QString path = DigestCache::pathfor(target);
    if (QFile::exists(path))
        return path;
    if (!maketoolfolder(target).ok())
        return {};
    QByteArray data = "vellumsync digests 1\n";
    const QByteArray music = QFile::encodeName(target) + "/upload/eTablet/var/music/";
    for (int line = 0; line < lines; ++line) {
        const QByteArray name = music + "Artist " + QByteArray::number(line / 12) + " - Album/"
            + QByteArray::number(line % 12 + 1) + " A song of a fairly usual length number " + QByteArray::number(line)
            + ".mp3";
        data += QByteArray::number(3000000 + line * 17) + '\t' + QByteArray::number(1700000000123456789LL + line) + '\t'
            + QByteArray::number(4000000 + line) + '\t' + QByteArray(32, "0123456789ABCDEF"[line % 16]) + '\t' + name
            + '\n';
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return {};
    return path;
}

void loadbench(benchmark::State &state, const QString &path, int lines)
{
    double resident = 0;
    {
        // What earlier caches and their writing freed goes back first, so that it is not counted as free room.
        malloc_trim(0);
        const double before = residentbytes();
        DigestCache cache;
        if (!cache.load(path).isEmpty())
            state.SkipWithError("the cache was not read");
        resident = residentbytes() - before;
    }
    for (auto _ : state) {
        DigestCache cache;
        benchmark::DoNotOptimize(cache.load(path));
    }
    state.counters["per_line"] = benchmark::Counter(double(lines), benchmark::Counter::kIsIterationInvariantRate
                                                                       | benchmark::Counter::kInvert);
    state.counters["bytes"] = double(QFile(path).size());
    state.counters["resident"] = resident;
}

} // namespace

int main(int argc, char **argv)
{
    QString folder;
    std::vector<int> sizes = {10000, 80000};
    std::vector<char *> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) {
            folder = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--lines") == 0 && i + 1 < argc) {
            sizes.clear();
            for (const QByteArray &size : QByteArray(argv[++i]).split(','))
                sizes.push_back(size.toInt());
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (folder.isEmpty()) {
        std::fprintf(stderr, "usage: vellumsync-digestbench --folder DIR [--lines 10000,80000] [benchmark flags]\n");
        return 2;
    }
    // The largest first: its peak memory is not hidden by a smaller one's.
    std::sort(sizes.rbegin(), sizes.rend());
    for (const int lines : sizes) {
        const QString path = cachefor(folder, lines);
        if (path.isEmpty()) {
            std::fprintf(stderr, "vellumsync-digestbench: cannot write a cache of %d lines in %s\n", lines, qPrintable(folder));
            return 1;
        }
        benchmark::RegisterBenchmark(("load/" + std::to_string(lines)).c_str(), loadbench, path, lines)
            ->Unit(benchmark::kMillisecond);
    }
    int count = int(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
