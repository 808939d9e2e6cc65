/*
 * Takes the product code quoted after /x " in msiexec's argument text and, in one store
 * transaction, deletes that code's key tree under the Uninstall key of both registry views. If the
 * /x argument is missing or has no closing quote, there is nothing to remove and the function
 * returns true.
 */
#include "product_removal.h"

#include "ntdll/registry_store.h"

namespace wintools {

bool RemoveUninstalledProduct(const std::string& arguments)
{
    const std::string marker = "/x \"";
    size_t at = arguments.find(marker);
    // end stays npos both when the marker is absent and when the closing quote is missing.
    size_t end = at == std::string::npos ? std::string::npos : arguments.find('"', at + marker.size());
    if (end == std::string::npos) {
        return true;
    }
    std::string code = arguments.substr(at + marker.size(), end - at - marker.size());
    winsim::StoreTransaction transaction;
    if (!transaction.Begin(&winsim::kRegistrySchema)) {
        return false;
    }
    for (const char* view : {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\",
                             "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"}) {
        winsim::RegKeyId key = 0;
        // A view where the key cannot be opened is skipped. Only a failing tree delete returns
        // false, before Commit.
        if (winsim::RegStoreOpenKey(transaction.db, winsim::WideFromUtf8(view + code), &key) == ERROR_SUCCESS &&
            winsim::RegStoreDeleteTree(transaction.db, key) != ERROR_SUCCESS) {
            return false;
        }
    }
    return transaction.Commit();
}

}  // namespace wintools
