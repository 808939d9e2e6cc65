// A 32-bit program that imports CompareStringOrdinal, a call of Windows Vista and later: the XP import check's test
// feeds it to the check, which must fail naming that call.
#include <windows.h>

int main()
{
    return CompareStringOrdinal(TEXT("a"), 1, TEXT("a"), 1, FALSE) == CSTR_EQUAL ? 0 : 1;
}
