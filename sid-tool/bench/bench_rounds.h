// What the tool's benchmarks share: the number of rounds from the command line, a scratch folder, and the median of
// the rounds' samples with their spread.
#pragma once

#include <string>
#include <vector>

struct BenchSpread {
    double median;
    double low;
    double high;
};

BenchSpread BenchSpreadOf(std::vector<double> samples);

// The rounds given as the only argument (5 without one); 0 after printing the usage line.
int BenchRounds(int argc, char** argv, const char* program);

// Makes a new folder /tmp/<program>-XXXXXX; empty after printing why it could not.
std::string BenchFolder(const char* program);
