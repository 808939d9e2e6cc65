// Resources of a module (the program itself, or a file loaded as data), message tables and their formatting.
#pragma once

#include <windef.h>

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HRSRC__* HRSRC;
typedef void* HGLOBAL;

#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_MESSAGETABLE MAKEINTRESOURCEW(11)
#define RT_VERSION MAKEINTRESOURCEW(16)
#define RT_MANIFEST MAKEINTRESOURCEW(24)
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002

#ifdef UNICODE
#define MAKEINTRESOURCE MAKEINTRESOURCEW
#endif

// Only LOAD_LIBRARY_AS_DATAFILE: the file's resources, nothing of its code.
HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// A null module is the program's own image.
HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID WINAPI LockResource(HGLOBAL hResData);
DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo);
int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000

// Inserts %1 to %99 take UTF-16 strings (also as !s!), from an argument array (FORMAT_MESSAGE_ARGUMENT_ARRAY)
// only; %0, %n, %r, %t, %b and %% as Windows reads them. No system message table.
DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                            DWORD nSize, va_list* Arguments);

#ifdef UNICODE
#define LoadLibraryEx LoadLibraryExW
#define FindResource FindResourceW
#define LoadString LoadStringW
#define FormatMessage FormatMessageW
#endif

#ifdef __cplusplus
}
#endif
