// The dialog's place in the work area: half the room left over on each side, each division truncating toward zero
// (a dialog larger than the work area gets a negative half, also truncated toward zero).
#include "pealwick.h"

#include <gtest/gtest.h>

namespace {

struct CentringCase {
    const char* name;
    RECT workArea;
    RECT window;
    LONG left;
    LONG top;
};

const CentringCase kCases[] = {
    {"even room", {0, 0, 1024, 768}, {0, 0, 490, 144}, 267, 312},
    {"odd room drops the half", {0, 0, 800, 600}, {154, 228, 645, 372}, 154, 228},
    {"work area below a top taskbar", {0, 40, 800, 600}, {0, 0, 491, 145}, 154, 247},
    {"work area left of the origin", {-1280, 0, 0, 1024}, {0, 0, 491, 144}, -886, 440},
    {"window wider and taller: toward zero", {0, 0, 100, 100}, {0, 0, 105, 103}, -2, -1},
    {"negative origin, larger window", {-100, -100, 0, 0}, {0, 0, 105, 103}, -102, -101},
};

TEST(PealwickCentring, HalfTheRoomTruncatedTowardZero)
{
    for (const CentringCase& test : kCases) {
        POINT origin = CentredOrigin(test.workArea, test.window);
        EXPECT_EQ(origin.x, test.left) << test.name;
        EXPECT_EQ(origin.y, test.top) << test.name;
    }
}

}  // namespace
