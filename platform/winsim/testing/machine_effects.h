// What a test machine recorded as done (broadcasts, ejects, message boxes, shutdowns, ...), read back by kind.
#pragma once

#include <string>
#include <vector>

// The effects of one kind that the machine recorded, in order.
std::vector<std::string> Effects(const std::string& kind);
