// A user's profile as Windows keeps it: the profile folder, the hive file NTUSER.DAT in it, and the user's entry in
// the profile list (HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList\<user's SID>, with
// "ProfileImagePath" (REG_EXPAND_SZ, the folder) and "Sid" (REG_BINARY)).
#pragma once

#include "accounts.h"

namespace winsim {

constexpr const char* kProfileListKey = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// Makes what is missing of the user's profile; a folder or hive file that exists is taken as it is. The new hive
// holds the keys Environment and Software; its root's descriptor: owner the user, group SYSTEM, full control for the
// user, SYSTEM and Administrators, inherited by every key. ERROR_SUCCESS or the error of the folder, file or store.
DWORD ProfileCreate(const UserAccount& user);

}  // namespace winsim
