// What the tool's benchmarks share: the number of rounds from the command line, a scratch folder, the old and the
// new domain with a SID's bytes from its text, and the median of the rounds' samples with their spread, printed.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The domain whose SID the generated trees carry, and the one it is replaced with (and back, round by round).
extern const char kBenchOldDomain[];
extern const char kBenchNewDomain[];

// A SID's bytes from its string form; empty when the text is no SID.
std::vector<BYTE> BenchSidBytes(const std::string& text);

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

// A rate's line: "  <what>  <median> <unit>  (<lowest> to <highest>)".
void BenchPrintRate(const char* what, const std::vector<double>& rates, const char* unit);

// "<what>: <median> (<lowest> to <highest>)", and with a goal of at most `most` (0: none) whether the median meets it.
void BenchPrintRatio(const char* what, const std::vector<double>& ratios, double most = 0);
