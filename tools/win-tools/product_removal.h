// The stand-in msiexec's one lasting effect: "/x "<product code>"" that ends with 0 or 3010 removes the product's
// entry from the Uninstall key (both registry views), as the real uninstall does.
#pragma once

#include <string>

namespace wintools {

// Removes the entry named by the /x argument, when there is one; false when the machine store fails.
bool RemoveUninstalledProduct(const std::string& arguments);

}  // namespace wintools
