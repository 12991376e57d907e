// SPDX-License-Identifier: GPL-3.0-or-later
// vellumsync-listingbench: the two listing parsers alone, on synthetic
// listings of several sizes, to show the time per record stays flat.
//
//   vellumsync-listingbench --listings DIR [--sizes 10000,100000,1000000] [benchmark flags]
//
// The listings are written into DIR the first time and read from there after.
// Each benchmark is named "<format>/<records>"; the counter "per_record" is
// the time of one record, "faults_per_record" the page faults taken per
// record: the memory of a million queued items is fresh pages, while the
// items of a small listing may reuse the heap of the previous round.

#include "synthlistings.h"

#include "folders.h"
#include "listingparser.h"

#include <QFile>
#include <QList>
#include <QSaveFile>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Parser = ListingResult (*)(QByteArrayView, const ListingContext &, TFileList &);
using Generator = QByteArray (*)(int);

QByteArray cachedlisting(const QString &folder, const char *format, int records, Generator generate)
{
    const QString path = QStringLiteral("%1/%2-%3.listing").arg(folder, QLatin1String(format)).arg(records);
    QFile cached(path);
    if (cached.open(QIODevice::ReadOnly))
        return cached.readAll();
    const QByteArray listing = generate(records);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(listing) != listing.size() || !file.commit())
        std::fprintf(stderr, "vellumsync-listingbench: cannot cache %s\n", qPrintable(path));
    return listing;
}

long minorfaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void parselistingbench(benchmark::State &state, const QByteArray &listing, int records, Parser parse)
{
    // Local paths only: parsing creates no folder.
    const TFolderList folderlist = buildfolderlist(false, 255, QStringLiteral("/nonexistent/vellumsync-listingbench"));
    int complaints = 0;
    const ListingContext context{folderlist, false, [](const QString &) {},
                                 [&complaints](const TFileItem &, const QString &, const QString &) { ++complaints; }};
    const long faultsbefore = minorfaults();
    for (auto _ : state) {
        TFileList queue;
        const ListingResult result = parse(listing, context, queue);
        if (result.queued != records || result.refused != 0 || !result.error.isEmpty() || complaints != 0) {
            state.SkipWithError("the listing did not parse whole");
            break;
        }
        benchmark::DoNotOptimize(queue.back().filesize);
        // Freeing a million items is not parsing.
        state.PauseTiming();
        queue.clear();
        state.ResumeTiming();
    }
    const double parsed = double(state.iterations()) * records;
    state.counters["faults_per_record"] = parsed > 0 ? double(minorfaults() - faultsbefore) / parsed : 0.0;
    state.SetItemsProcessed(state.iterations() * records);
    state.counters["per_record"] =
        benchmark::Counter(double(records), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Takes this program's own options out of argv; the rest is Google Benchmark's.
bool takeoptions(int &argc, char **argv, QString &folder, std::vector<int> &sizes)
{
    int kept = 1;
    for (int at = 1; at < argc; ++at) {
        const std::string argument = argv[at];
        if ((argument == "--listings" || argument == "--sizes") && at + 1 < argc) {
            const std::string value = argv[++at];
            if (argument == "--listings") {
                folder = QString::fromLocal8Bit(value.c_str());
            } else {
                sizes.clear();
                for (const QByteArray &size : QByteArray::fromStdString(value).split(','))
                    sizes.push_back(size.toInt());
            }
        } else {
            argv[kept++] = argv[at];
        }
    }
    argc = kept;
    return !folder.isEmpty();
}

} // namespace

int main(int argc, char *argv[])
{
    QString folder;
    std::vector<int> sizes{10000, 100000, 1000000};
    if (!takeoptions(argc, argv, folder, sizes)) {
        std::fprintf(stderr, "usage: vellumsync-listingbench --listings DIR [--sizes N,N,...] [benchmark flags]\n");
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;

    struct Format
    {
        const char *name;
        Generator generate;
        Parser parse;
    };
    const Format formats[] = {{"text", synthtextlisting, parsetextlisting}, {"xml", synthxmllisting, parsexmllisting}};
    std::map<std::string, QByteArray> listings; // kept alive while the benchmarks run
    for (const Format &format : formats) {
        for (const int records : sizes) {
            const std::string name = std::string(format.name) + '/' + std::to_string(records);
            const QByteArray &listing = listings[name] = cachedlisting(folder, format.name, records, format.generate);
            const Parser parse = format.parse;
            benchmark::RegisterBenchmark(name.c_str(),
                                         [&listing, records, parse](benchmark::State &state) {
                                             parselistingbench(state, listing, records, parse);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
