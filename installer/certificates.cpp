// Certificates from the disc root, added to the machine's stores with certutil.
#include "install_steps.h"
#include "text_format.h"

struct CertificateSet {
    const char* prefix;
    const char* store;
};

static const CertificateSet certificateSets[] = {
    {"ROOT", "ROOT"},
    {"TP", "TrustedPublisher"},
    {"TPX", "TrustedPublisher"},
};

static void AddCertificate(LPCWSTR sourceFolder, const char* store, const char* fileName)
{
    char path[KW_DISC_PATH_CHARS];
    char quoted[KW_DISC_PATH_CHARS + 2];
    if (!FormatText(path, sizeof path, "%ws\\%s", sourceFolder, fileName) ||
        !QuoteArgument(quoted, sizeof quoted, path)) {
        SetResultCode(1);
        return;
    }
    char command[KW_TEXT_CHARS];
    FormatText(command, sizeof command, "certutil.exe -f -addstore %s %s", store, quoted);
    TakeCommandResult(RunLogged(command));
}

void AddCertificates(LPCWSTR sourceFolder)
{
    for (const CertificateSet& set : certificateSets) {
        // Files numbered n are looked for only while some file numbered n - 1 was found.
        for (int number = 1;; ++number) {
            char pattern[KW_PATH_CHARS];
            if (!FormatText(pattern, sizeof pattern, "%ws\\%s%d-*.cer", sourceFolder, set.prefix, number)) {
                // Never searched cut short: the set counts as a failing step.
                LogMessage("Failed to search for the certificates %ws\\%s%d-*.cer (error: %lu)\n", sourceFolder,
                           set.prefix, number, static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
                SetResultCode(1);
                break;
            }
            WIN32_FIND_DATAA found;
            HANDLE search = FindFirstFileA(pattern, &found);
            if (search == INVALID_HANDLE_VALUE) {
                break;
            }
            do {
                AddCertificate(sourceFolder, set.store, found.cFileName);
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
    }
}
