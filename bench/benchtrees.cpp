// SPDX-License-Identifier: GPL-3.0-or-later
// vellumsync-benchtrees: writes the device trees the benchmarks mirror, laid
// out as the device simulator serves them (ROOT/<device path>/...). The bytes
// are pseudo-random, so nothing along the way can compress them, and the same
// arguments always give the same tree.
//
//   vellumsync-benchtrees big ROOT COUNT BYTES
//       COUNT files of BYTES each in /usr/local/eTablet/lib/, a device folder
//       that only one folder of the table lists.
//   vellumsync-benchtrees small ROOT COUNT
//       COUNT files of 1-4 KiB, dealt round-robin over the spots below.
//   vellumsync-benchtrees music ROOT COUNT BYTES
//       COUNT music files of BYTES each in /eTablet/var/music/, the folder
//       that takes uploads.

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Where the small files go: device folders listed once, twice or three times
// by the table's folders, each with a few subfolders of its own.
constexpr std::array<const char *, 10> smallSpots{
    "eTablet/var/ebook",                       // listed by folders 0, 31 and 34
    "eTablet/var/ebook/shelf-a",
    "eTablet/var/ebook/shelf-b",
    "eTablet/var/enotes",                      // folders 4, 31 and 34
    "eTablet/var/enotes/2024",
    "mnt/extsdcard/note",                      // folders 5 and 36
    "mnt/extsdcard/note/archive",
    "usr/local/eTablet/bin/ebookreader/fonts", // folders 32 and 37
    "usr/local/eTablet/lib",                   // folder 35 only
    "usr/local/eTablet/lib/plugins",
};

// splitmix64: fast, and good enough that the bytes do not compress.
struct Random
{
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
};

void writeRandomFile(const fs::path &path, uint64_t size, Random &random)
{
    fs::create_directories(path.parent_path());
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "vellumsync-benchtrees: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
        std::exit(1);
    }
    std::vector<uint64_t> block(1 << 17); // 1 MiB
    while (size > 0) {
        for (uint64_t &word : block)
            word = random.next();
        const uint64_t count = std::min<uint64_t>(size, block.size() * sizeof(uint64_t));
        if (std::fwrite(block.data(), 1, count, file) != count) {
            std::fprintf(stderr, "vellumsync-benchtrees: cannot write %s\n", path.c_str());
            std::exit(1);
        }
        size -= count;
    }
    std::fclose(file);
}

char fileNameBuffer[64];

const char *numberedName(const char *stem, long index, const char *extension)
{
    std::snprintf(fileNameBuffer, sizeof fileNameBuffer, "%s-%05ld%s", stem, index, extension);
    return fileNameBuffer;
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "big" && argc == 5) {
        const fs::path root = argv[2];
        const long count = std::atol(argv[3]);
        const uint64_t bytes = std::strtoull(argv[4], nullptr, 10);
        Random random{7};
        for (long index = 0; index < count; ++index)
            writeRandomFile(root / "usr/local/eTablet/lib" / numberedName("big", index, ".bin"), bytes, random);
        return 0;
    }
    if (mode == "music" && argc == 5) {
        const fs::path root = argv[2];
        const long count = std::atol(argv[3]);
        const uint64_t bytes = std::strtoull(argv[4], nullptr, 10);
        Random random{13};
        for (long index = 0; index < count; ++index)
            writeRandomFile(root / "eTablet/var/music" / numberedName("song", index, ".mp3"), bytes, random);
        return 0;
    }
    if (mode == "small" && argc == 4) {
        const fs::path root = argv[2];
        const long count = std::atol(argv[3]);
        Random random{11};
        for (long index = 0; index < count; ++index) {
            const uint64_t size = 1024 + random.next() % (3 * 1024 + 1);
            const fs::path spot = root / smallSpots[size_t(index) % smallSpots.size()];
            writeRandomFile(spot / numberedName("item", index, ".dat"), size, random);
        }
        return 0;
    }
    std::fprintf(stderr, "usage: vellumsync-benchtrees big ROOT COUNT BYTES | small ROOT COUNT | music ROOT COUNT BYTES\n");
    return 2;
}
