// FormatMessageW: a message from a string or from a module's message table (MESSAGE_RESOURCE_DATA: blocks of
// identifier ranges, then entries of a length, flags (1: UTF-16) and text), with its insert and escape sequences.
#include <windows.h>

#include "core/failure_injection.h"
#include "resource_modules.h"

#include <string.h>

#include <string>

namespace winsim {
namespace {

using Text = std::basic_string<WCHAR>;

const DWORD kMessageTable = 11;

DWORD ReadDword(const unsigned char* at)
{
    DWORD value;
    memcpy(&value, at, 4);
    return value;
}

// The message's text from the table; false with the error Windows sets.
bool MessageFromTable(HMODULE module, DWORD id, Text* text)
{
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(kMessageTable));
    if (resource == nullptr) {
        if (GetLastError() != ERROR_INVALID_HANDLE) {
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        }
        return false;
    }
    const unsigned char* data = static_cast<const unsigned char*>(LoadResource(module, resource));
    DWORD size = SizeofResource(module, resource);
    DWORD blocks = size >= 4 ? ReadDword(data) : 0;
    for (DWORD block = 0; block < blocks && 4 + (block + 1) * 12 <= size; ++block) {
        const unsigned char* range = data + 4 + block * 12;
        DWORD low = ReadDword(range), high = ReadDword(range + 4), offset = ReadDword(range + 8);
        if (id < low || id > high) {
            continue;
        }
        for (DWORD at = offset, current = low; at + 4 <= size; ++current) {
            WORD length, flags;
            memcpy(&length, data + at, 2);
            memcpy(&flags, data + at + 2, 2);
            if (length < 4 || length > size - at) {
                break;
            }
            if (current == id) {
                if (flags & 1) {
                    text->assign(reinterpret_cast<const WCHAR*>(data + at + 4), (length - 4) / 2);
                } else {
                    text->assign(data + at + 4, data + at + length);
                }
                text->resize(Text(text->c_str()).size());  // up to the terminator
                return true;
            }
            at += length;
        }
    }
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return false;
}

// Expands the sequences of a message; false with ERROR_INVALID_PARAMETER for an insert without arguments.
bool Expand(const Text& message, bool inserts, const DWORD_PTR* arguments, Text* out)
{
    for (size_t i = 0; i < message.size(); ++i) {
        WCHAR c = message[i];
        if (c != '%' || i + 1 >= message.size()) {
            out->push_back(c);
            continue;
        }
        WCHAR next = message[++i];
        if (next >= '1' && next <= '9') {
            size_t number = next - '0';
            if (i + 1 < message.size() && message[i + 1] >= '0' && message[i + 1] <= '9') {
                number = number * 10 + (message[++i] - '0');
            }
            size_t spec_end = Text::npos;
            if (i + 1 < message.size() && message[i + 1] == '!') {
                spec_end = message.find('!', i + 2);
            }
            if (!inserts) {
                size_t end = spec_end == Text::npos ? i : spec_end;
                out->append(message, message.rfind('%', i), end - message.rfind('%', i) + 1);
                i = end;
                continue;
            }
            if (arguments == nullptr) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return false;
            }
            if (spec_end != Text::npos) {
                i = spec_end;
            }
            const WCHAR* value = reinterpret_cast<const WCHAR*>(arguments[number - 1]);
            out->append(value != nullptr ? value : u"(null)");
            continue;
        }
        switch (next) {
        case '0':
            return true;
        case 'n':
            out->append(u"\r\n");
            break;
        case 'r':
            out->push_back('\r');
            break;
        case 't':
            out->push_back('\t');
            break;
        case 'b':
            out->push_back(' ');
            break;
        default:
            if (!inserts) {
                out->push_back('%');
            }
            out->push_back(next);  // %%, %., %!, %space
        }
    }
    return true;
}

}  // namespace
}  // namespace winsim

using namespace winsim;

extern "C" DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                       LPWSTR lpBuffer, DWORD nSize, va_list* Arguments)
{
    (void)dwLanguageId;
    if (FailureInjected("FormatMessageW")) {
        return 0;
    }
    bool inserts = (dwFlags & FORMAT_MESSAGE_IGNORE_INSERTS) == 0;
    if (lpBuffer == nullptr ||
        (inserts && Arguments != nullptr && (dwFlags & FORMAT_MESSAGE_ARGUMENT_ARRAY) == 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Text message;
    if (dwFlags & FORMAT_MESSAGE_FROM_STRING) {
        message = static_cast<LPCWSTR>(lpSource);
    } else if (dwFlags & FORMAT_MESSAGE_FROM_HMODULE) {
        if (!MessageFromTable(static_cast<HMODULE>(const_cast<void*>(lpSource)), dwMessageId, &message)) {
            return 0;
        }
    } else {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    Text out;
    if (!Expand(message, inserts, reinterpret_cast<const DWORD_PTR*>(Arguments), &out)) {
        return 0;
    }
    DWORD length = static_cast<DWORD>(out.size());
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        DWORD chars = length + 1 > nSize ? length + 1 : nSize;
        auto* block = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, chars * sizeof(WCHAR)));
        if (block == nullptr) {
            return 0;
        }
        memcpy(block, out.c_str(), (length + 1) * sizeof(WCHAR));
        *reinterpret_cast<LPWSTR*>(lpBuffer) = block;
        return length;
    }
    if (length + 1 > nSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(lpBuffer, out.c_str(), (length + 1) * sizeof(WCHAR));
    return length;
}
