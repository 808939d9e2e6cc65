// One round of creating keys and files on a fresh machine: the nanoseconds per key made by RegCreateKeyExW, per key
// made by path (the machine's own modules' way), per file made by CreateFileW and per folder made by
// CreateDirectoryW, one line each ("<what> <ns>"). bench-creation.sh runs it from two builds in turn.
//   usage: winsim-creation-bench [creations per kind, default 400]
#include <windows.h>

#include "core/text_conversion.h"
#include "machine/machine_setup.h"
#include "ntdll/registry_store.h"

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

// Returns the total elapsed time divided by count. Any failing iteration ends the program with the
// current last error, so each work step must leave its failure in the last error.
template <typename Work>
double NanosecondsEach(int count, Work work)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        if (!work(i)) {
            fprintf(stderr, "creation %d failed: error %lu\n", i, static_cast<unsigned long>(GetLastError()));
            exit(1);
        }
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / count;
}

std::u16string Wide(const std::string& text)
{
    return winsim::WideFromUtf8(text);
}

}  // namespace

int main(int argc, char** argv)
{
    int count = argc > 1 ? atoi(argv[1]) : 400;
    char pattern[] = "/tmp/winsim-creation-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return 1;
    }
    // The machine is built inside a fresh temporary folder, and every creation below lands in it.
    std::string root = std::string(pattern) + "/machine";
    std::string error;
    if (!winsim::MachineCreate(root, winsim::MachineOptions(), &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    HKEY parent = nullptr;
    // The parent folder and parent key are made before timing, so each timed step makes only one
    // new child.
    if (!CreateDirectoryW(u"C:\\Bench", nullptr) ||
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &parent,
                        nullptr) != ERROR_SUCCESS) {
        fprintf(stderr, "the bench's parents cannot be made\n");
        return 1;
    }
    RegCloseKey(parent);
    double keys = NanosecondsEach(count, [](int i) {
        HKEY key = nullptr;
        std::u16string name = Wide("SOFTWARE\\Bench\\Key" + std::to_string(i));
        LSTATUS result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                         &key, nullptr);
        // RegCreateKeyExW returns its status instead of setting the last error, so the status is
        // copied there for NanosecondsEach's message.
        SetLastError(static_cast<DWORD>(result));
        return result == ERROR_SUCCESS && RegCloseKey(key) == ERROR_SUCCESS;
    });
    double paths = NanosecondsEach(count, [](int i) {
        // Each key gets its own transaction, so the time per key includes Begin and Commit.
        winsim::StoreTransaction transaction;
        winsim::RegKeyId id = 0;
        return transaction.Begin(&winsim::kRegistrySchema) &&
               winsim::RegStoreCreateKey(transaction.db, Wide("HKLM\\SOFTWARE\\Bench\\Path" + std::to_string(i)), &id,
                                         nullptr) == ERROR_SUCCESS &&
               transaction.Commit();
    });
    double files = NanosecondsEach(count, [](int i) {
        std::u16string name = Wide("C:\\Bench\\File" + std::to_string(i) + ".txt");
        // CREATE_NEW fails on an existing file, so the names must be new in the fresh machine;
        // each file is closed at once.
        HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        return file != INVALID_HANDLE_VALUE && CloseHandle(file);
    });
    double folders = NanosecondsEach(count, [](int i) {
        return CreateDirectoryW(Wide("C:\\Bench\\Folder" + std::to_string(i)).c_str(), nullptr) != FALSE;
    });
    printf("keys %.0f\nkeys-by-path %.0f\nfiles %.0f\nfolders %.0f\n", keys, paths, files, folders);
    // Removes the whole temporary folder, machine included.
    std::filesystem::remove_all(pattern);
    return 0;
}
