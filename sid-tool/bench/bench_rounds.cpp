#include "bench_rounds.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

BenchSpread BenchSpreadOf(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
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
