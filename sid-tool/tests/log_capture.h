// The lines the libraries log, caught by a callback of the test's own, and a fresh machine per test with it set.
#pragma once

#include "common/log.h"
#include "machine_fixture.h"

#include <string>
#include <vector>

struct CapturedLine {
    std::string file;
    std::string function;
    int line;
    int level;
    bool reserved_null;
    std::string format;
    std::string message;
};

// Every line since the last ClearCapturedLines.
const std::vector<CapturedLine>& CapturedLines();
void ClearCapturedLines();
int CaptureLogLine(const char* file, const char* function, int line, int level, void* reserved, const char* format,
                   ...);

// The captured lines as "<level> <message>", one per line, without those whose format begins with leftOut.
std::string CapturedText(const std::string& leftOut = std::string());

// The functions that wrote the captured lines, one per line.
std::string CapturedFunctions();

// The text of one line of a source file (1-based); empty when there is no such line.
std::string SourceLine(const std::string& file, int line);

class LibraryTest : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        ClearCapturedLines();
        qlsrvSetLogCallback(CaptureLogLine);
    }

    void TearDown() override
    {
        qlsrvSetLogCallback(nullptr);
        MachineTest::TearDown();
    }
};
