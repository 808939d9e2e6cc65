// Texts put on the command lines that the installer runs.
#include "install_steps.h"
#include "text_format.h"

#include <string.h>

BOOL QuoteArgument(char* quoted, size_t size, const char* text)
{
    // A double quote inside, or a backslash before the closing quote (which the C run-time's rules read as an
    // escaped quote), would change where the argument ends; Windows paths hold neither.
    size_t length = strlen(text);
    if (strchr(text, '"') != nullptr || (length > 0 && text[length - 1] == '\\') ||
        !FormatText(quoted, size, "\"%s\"", text)) {
        LogMessage("Cannot pass %s quoted on a command line.\n", text);
        return FALSE;
    }
    return TRUE;
}
