#include "native_call.h"

#include "core/failure_injection.h"

namespace winsim {

bool NativeCallFails(const char* call, const std::string& argument, NTSTATUS* status)
{
    return FailureInjectedStatus(call, argument, status);
}

}  // namespace winsim
