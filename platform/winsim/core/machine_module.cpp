/*
 * Keeps the span given to MachineModulesRegister and returns it from MachineModules; the span is
 * empty until registration.
 */
#include "machine_module.h"

namespace winsim {

namespace {

std::span<const MachineModule* const> g_modules;

}  // namespace

void MachineModulesRegister(std::span<const MachineModule* const> modules)
{
    // Only the view is stored, so the array of records must outlive every call to MachineModules.
    g_modules = modules;
}

std::span<const MachineModule* const> MachineModules()
{
    return g_modules;
}

}  // namespace winsim
