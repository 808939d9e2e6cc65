/*
 * Holds what the benchmarks share: the round count read from the command line, a fresh scratch
 * folder from mkdtemp, a SID's binary form from its text, and the median, lowest and highest of
 * each round's samples, printed either as a rate or as a ratio checked against an optional upper
 * goal.
 */
#include "bench_rounds.h"

#include <sddl.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

const char kBenchOldDomain[] = "S-1-5-21-1000-2000-3000";
const char kBenchNewDomain[] = "S-1-5-21-4000-5000-6000";

std::vector<BYTE> BenchSidBytes(const std::string& text)
{
    PSID sid = nullptr;
    std::vector<BYTE> bytes;
    if (ConvertStringSidToSidA(text.c_str(), &sid)) {
        bytes.assign(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
        LocalFree(sid);
    }
    return bytes;
}

BenchSpread BenchSpreadOf(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    // Sorting a copy leaves the caller's order alone; the median is element size/2, so 5 samples
    // give the third and 4 give the upper middle one. At least one sample is needed.
    return {samples[samples.size() / 2], samples.front(), samples.back()};
}

int BenchRounds(int argc, char** argv, const char* program)
{
    int rounds = argc == 1 ? 5 : argc == 2 ? atoi(argv[1]) : 0;
    if (rounds <= 0) {
        fprintf(stderr, "usage: %s [rounds]\n", program);
    }
    return rounds > 0 ? rounds : 0;
}

std::string BenchFolder(const char* program)
{
    std::string folder = std::string("/tmp/") + program + "-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        perror("mkdtemp");
        return "";
    }
    return folder;
}

void BenchPrintRate(const char* what, const std::vector<double>& rates, const char* unit)
{
    BenchSpread spread = BenchSpreadOf(rates);
    printf("  %-44s %10.0f %s  (%.0f to %.0f)\n", what, spread.median, unit, spread.low, spread.high);
}

void BenchPrintRatio(const char* what, const std::vector<double>& ratios, double most)
{
    BenchSpread spread = BenchSpreadOf(ratios);
    printf("%s: %.2f (%.2f to %.2f)", what, spread.median, spread.low, spread.high);
    if (most > 0) {
        printf(", goal at most %g: %s", most, spread.median <= most ? "met" : "MISSED");
    }
    printf("\n");
}
