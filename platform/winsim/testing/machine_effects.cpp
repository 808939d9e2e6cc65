#include "machine_effects.h"

#include "tool_behaviour.h"

#include <gtest/gtest.h>

std::vector<std::string> Effects(const std::string& kind)
{
    std::vector<std::string> details;
    EXPECT_TRUE(wintools::RecordedEffects(kind, &details));
    return details;
}
