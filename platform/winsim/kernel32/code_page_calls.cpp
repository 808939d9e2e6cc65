// GetACP, GetOEMCP, GetCPInfo, MultiByteToWideChar and WideCharToMultiByte over the machine's code pages
// (code_pages.h). Pure conversions: they take no failure rules. No best-fit mapping: a character a code page lacks
// becomes its default character, as with WC_NO_BEST_FIT_CHARS; composition flags are refused with
// ERROR_INVALID_FLAGS.
#include "code_pages.h"

#include <string.h>

namespace winsim {
namespace {

// Checks the common arguments; returns false with the error set. A length of -1 counts up to and with the
// terminator.
template <typename In, typename Out>
bool CheckArguments(const In* input, int* input_length, const Out* output, int output_length)
{
    // Refuses a null input, a length of 0 or below -1, a negative output size, a null output with
    // a non-zero size, and an output that starts at the input's address.
    if (input == nullptr || *input_length == 0 || *input_length < -1 || output_length < 0 ||
        (output_length > 0 && output == nullptr) ||
        static_cast<const void*>(input) == static_cast<const void*>(output)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // With -1 the terminator is counted, so "ab" gives 3 and the converted text carries its own
    // terminator.
    if (*input_length == -1) {
        int length = 0;
        while (input[length] != 0) {
            ++length;
        }
        *input_length = length + 1;
    }
    return true;
}

// Appends units to the caller's buffer, or only counts them when the buffer size is 0. False when they do not fit.
template <typename Out>
bool Put(const Out* units, size_t count, Out* output, int output_length, int* written)
{
    // An output size of 0 is a size query: units are counted but not copied. Otherwise the check
    // compares against the room left, which stays non-negative because written never passes
    // output_length.
    if (output_length != 0) {
        if (count > static_cast<size_t>(output_length - *written)) {
            return false;
        }
        memcpy(output + *written, units, count * sizeof(Out));
    }
    *written += static_cast<int>(count);
    return true;
}

}  // namespace
}  // namespace winsim

using namespace winsim;

extern "C" UINT WINAPI GetACP(void)
{
    return MachineAnsiCodePage();
}

extern "C" UINT WINAPI GetOEMCP(void)
{
    return MachineOemCodePage();
}

extern "C" BOOL WINAPI GetCPInfo(UINT CodePage, LPCPINFO lpCPInfo)
{
    // ResolvedCodePage gives 0 for a page it does not have, and that becomes
    // ERROR_INVALID_PARAMETER.
    UINT code_page = ResolvedCodePage(CodePage);
    if (code_page == 0 || lpCPInfo == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    memset(lpCPInfo, 0, sizeof *lpCPInfo);
    // The zero fill leaves every LeadByte entry 0.
    lpCPInfo->MaxCharSize = code_page == CP_UTF8 ? 4 : 1;
    lpCPInfo->DefaultChar[0] = '?';
    return TRUE;
}

extern "C" int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                          LPWSTR lpWideCharStr, int cchWideChar)
{
    UINT code_page = ResolvedCodePage(CodePage);
    if (code_page == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // MB_PRECOMPOSED is accepted only for the single-byte pages; any other flag bit is refused.
    DWORD allowed = code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : MB_PRECOMPOSED | MB_ERR_INVALID_CHARS;
    if ((dwFlags & ~allowed) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    if (!CheckArguments(lpMultiByteStr, &cbMultiByte, lpWideCharStr, cchWideChar)) {
        return 0;
    }
    int written = 0;
    // Each step consumes at least one byte, so the loop ends. For example, UTF-8 bytes C3 A9 use 2
    // bytes and yield the one unit U+00E9.
    for (size_t at = 0; at < static_cast<size_t>(cbMultiByte);) {
        uint16_t units[2];
        size_t count;
        bool valid;
        at += DecodeCharacter(code_page, lpMultiByteStr + at, cbMultiByte - at, units, &count, &valid);
        // Without MB_ERR_INVALID_CHARS an undefined sequence is not refused; it comes through as
        // U+FFFD.
        if (!valid && (dwFlags & MB_ERR_INVALID_CHARS) != 0) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        // On overflow the whole call fails, and the units already copied stay in the caller's
        // buffer.
        if (!Put(reinterpret_cast<const WCHAR*>(units), count, lpWideCharStr, cchWideChar, &written)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
    }
    // The units written, or the units needed for a size query, including the terminator when the
    // length was -1.
    return written;
}

extern "C" int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                          LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                          LPBOOL lpUsedDefaultChar)
{
    UINT code_page = ResolvedCodePage(CodePage);
    if (code_page == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // For UTF-8 only WC_ERR_INVALID_CHARS is allowed, and for the single-byte pages only
    // WC_NO_BEST_FIT_CHARS, which matches what they do anyway.
    DWORD allowed = code_page == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    if ((dwFlags & ~allowed) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // For UTF-8 the default-character arguments must both be null.
    if (code_page == CP_UTF8 && (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!CheckArguments(lpWideCharStr, &cchWideChar, lpMultiByteStr, cbMultiByte)) {
        return 0;
    }
    const uint16_t* units = reinterpret_cast<const uint16_t*>(lpWideCharStr);
    // Only the first byte of lpDefaultChar is used.
    char default_char = lpDefaultChar != nullptr ? lpDefaultChar[0] : '?';
    bool used_default = false;
    int written = 0;
    for (size_t at = 0; at < static_cast<size_t>(cchWideChar);) {
        char bytes[4];
        size_t count;
        bool mapped;
        // For UTF-8 a surrogate pair is consumed in one step; a single-byte page takes one unit
        // per step.
        at += EncodeCharacter(code_page, units + at, cchWideChar - at, default_char, bytes, &count, &mapped);
        // An unpaired surrogate in UTF-8 becomes the three bytes of U+FFFD unless
        // WC_ERR_INVALID_CHARS refuses it.
        if (!mapped && (dwFlags & WC_ERR_INVALID_CHARS) != 0) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        used_default = used_default || !mapped;
        if (!Put(bytes, count, lpMultiByteStr, cbMultiByte, &written)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
    }
    // Written only when the conversion succeeds; a failed call leaves it untouched.
    if (lpUsedDefaultChar != nullptr) {
        *lpUsedDefaultChar = used_default ? TRUE : FALSE;
    }
    return written;
}
