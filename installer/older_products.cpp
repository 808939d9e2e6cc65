// The older tools: the storage driver's reference count, the older driver service, and the older products of the
// Windows Uninstall key, each uninstalled with msiexec.
#include "install_steps.h"
#include "text_format.h"

#include <stdlib.h>
#include <string.h>

#define OLDER_DRIVER_KEY "System\\CurrentControlSet\\Services\\tsq_strg\\DriverInfo"
#define UNINSTALL_KEY "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
#define SUBKEY_NAME_CHARS 260   // names of up to 259 characters
#define DISPLAY_NAME_BYTES 259  // the value read; one more byte terminates it
#define PRODUCT_LIST_START 260

// Uninstalled by their exact DisplayName; the Tesserine and Quorlane tools also get the suppressing properties.
struct OlderProduct {
    const char* displayName;
    const char* suffix;
};

#define SUPPRESS_SUFFIX " REBOOT=ReallySuppress PREVENT_REBOOT=Yes REMOVE=ALL LAUNCHED_BY_SETUP_EXE=Yes"

static const OlderProduct olderProducts[] = {
    {"QEMU guest agent", ""},
    {"Quorlane Guest Tools", ""},
    {"Tesserine Tools", SUPPRESS_SUFFIX},
    {"Quorlane Tools", SUPPRESS_SUFFIX},
};

// The argument texts, each with its terminating zero, the list closed by one more zero.
struct ProductList {
    char* text;
    size_t used;      // bytes of the entries, their zeros included
    size_t capacity;
};

// Appends one entry; FALSE when the buffer cannot grow (the list is then unchanged).
static BOOL AppendProduct(ProductList* list, const char* entry)
{
    size_t needed = list->used + strlen(entry) + 1 + 1;
    size_t capacity = list->capacity != 0 ? list->capacity : PRODUCT_LIST_START;
    while (capacity < needed) {
        capacity *= 2;
    }
    if (capacity != list->capacity) {
        char* grown = static_cast<char*>(realloc(list->text, capacity));
        if (grown == nullptr) {
            return FALSE;
        }
        list->text = grown;
        list->capacity = capacity;
    }
    strcpy(list->text + list->used, entry);
    list->used += strlen(entry) + 1;
    list->text[list->used] = '\0';
    return TRUE;
}

static const OlderProduct* FindOlderProduct(HKEY uninstall, const char* subkeyName)
{
    HKEY product;
    if (RegOpenKeyExA(uninstall, subkeyName, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &product) != ERROR_SUCCESS) {
        return nullptr;
    }
    char displayName[DISPLAY_NAME_BYTES + 1];
    DWORD size = DISPLAY_NAME_BYTES;
    DWORD type = REG_NONE;
    LSTATUS status = RegQueryValueExA(product, "DisplayName", nullptr, &type,
                                      reinterpret_cast<LPBYTE>(displayName), &size);
    RegCloseKey(product);
    // Only a string names a product: binary data that spells a name does not.
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return nullptr;
    }
    displayName[size] = '\0';
    for (const OlderProduct& older : olderProducts) {
        if (strcmp(displayName, older.displayName) == 0) {
            return &older;
        }
    }
    return nullptr;
}

// Collects the uninstall arguments of the older products; FALSE when the list could not grow (nothing is run).
static BOOL CollectOlderProducts(HKEY uninstall, ProductList* list)
{
    char subkeyName[SUBKEY_NAME_CHARS];
    for (DWORD index = 0;; ++index) {
        DWORD length = SUBKEY_NAME_CHARS;
        if (RegEnumKeyExA(uninstall, index, subkeyName, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            return TRUE;
        }
        const OlderProduct* older = FindOlderProduct(uninstall, subkeyName);
        // The name goes into msiexec's command line in quotes: a name that cannot be quoted (never a product code)
        // could add arguments, so it is passed over after its message.
        char quotedName[SUBKEY_NAME_CHARS + 2];
        if (older == nullptr || !QuoteArgument(quotedName, sizeof quotedName, subkeyName)) {
            continue;
        }
        char entry[KW_TEXT_CHARS];
        FormatText(entry, sizeof entry, "/x %s%s", quotedName, older->suffix);
        if (!AppendProduct(list, entry)) {
            LogMessage("WARNING: Failed to allocate memory; skipping old guest tools deinstallation!\n");
            return FALSE;
        }
    }
}

void TakeMsiexecResult(int exitCode)
{
    if (exitCode == ERROR_SUCCESS_REBOOT_REQUIRED) {
        TakeRestartCode(exitCode);
        LogMessage("NOTE: A reboot is required!\n");
    } else {
        TakeCommandResult(exitCode);
    }
}

void RemoveOlderProducts(void)
{
    HKEY driverInfo;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, OLDER_DRIVER_KEY, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &driverInfo) ==
        ERROR_SUCCESS) {
        RegDeleteValueA(driverInfo, "RefCount");
        RegCloseKey(driverInfo);
    }

    LogMessage("Deleting tsq_dd...\n");
    char deleteCommand[] = "sc.exe delete tsq_dd";
    RunLogged(deleteCommand);

    HKEY uninstall;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, 0, KEY_READ | KEY_WOW64_64KEY, &uninstall) !=
        ERROR_SUCCESS) {
        return;
    }
    ProductList list = {nullptr, 0, 0};
    BOOL collected = CollectOlderProducts(uninstall, &list);
    RegCloseKey(uninstall);
    if (collected && list.text != nullptr) {
        for (const char* entry = list.text; *entry != '\0'; entry += strlen(entry) + 1) {
            char command[KW_TEXT_CHARS];
            FormatText(command, sizeof command, "msiexec /quiet /qn /norestart %s", entry);
            TakeMsiexecResult(RunLogged(command));
        }
    }
    free(list.text);
}
