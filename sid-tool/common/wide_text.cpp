/*
 * Counts a wide string's characters up to its terminating 0.
 */
#include "wide_text.h"

DWORD qlsrvWideChars(LPCWSTR text)
{
    DWORD chars = 0;
    while (text[chars] != 0) {
        ++chars;
    }
    return chars;
}
