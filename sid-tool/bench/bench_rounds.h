// What the tool's benchmarks share: the number of rounds from the command line, a scratch folder, the privileges the
// tool enables at its start, and the median of the rounds' samples with their spread, printed.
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

// Enables what morrowset enables before its scans: ownership, security, backup and restore.
bool BenchEnableToolPrivileges();

// A rate's line: "  <what>  <median> <unit>  (<lowest> to <highest>)".
void BenchPrintRate(const char* what, const std::vector<double>& rates, const char* unit);

// "<what>: <median> (<lowest> to <highest>)", and with a goal of at most `most` (0: none) whether the median meets it.
void BenchPrintRatio(const char* what, const std::vector<double>& ratios, double most = 0);
