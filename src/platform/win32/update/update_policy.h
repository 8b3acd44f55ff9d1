// The administrators' switch: the DWORD value DisableUpdates under
// Software\Policies\Zorvan\Exchange, in HKEY_LOCAL_MACHINE (the whole
// machine) or HKEY_CURRENT_USER (one user). Any value other than 0 in either
// turns the shell's update checks off, and a waiting installer is not run.
#pragma once

namespace zorvan::win32 {

inline constexpr wchar_t UPDATE_POLICY_KEY[] = L"Software\\Policies\\Zorvan\\Exchange";
inline constexpr wchar_t UPDATE_POLICY_VALUE[] = L"DisableUpdates";

bool updates_disabled_by_policy();

}  // namespace zorvan::win32
