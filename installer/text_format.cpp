#include "text_format.h"

#include <winfmt.h>

bool FormatTextV(char* buffer, size_t size, const char* format, va_list arguments)
{
    return WinFormatVA(buffer, size, format, arguments) >= 0;
}

bool FormatText(char* buffer, size_t size, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    bool fitted = FormatTextV(buffer, size, format, arguments);
    va_end(arguments);
    return fitted;
}
