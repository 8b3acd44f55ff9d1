/*
 * Looks for the policy value under the machine's root, then the user's; one that is missing,
 * unreadable or not a DWORD counts as not disabled.
 */
#include "platform/win32/update/update_policy.h"

#include <windows.h>

namespace zorvan::win32 {

namespace {

bool disabled_in(HKEY root) {
  DWORD value = 0, size = sizeof value;
  const LSTATUS status =
      RegGetValueW(root, UPDATE_POLICY_KEY, UPDATE_POLICY_VALUE, RRF_RT_REG_DWORD, nullptr, &value, &size);
  return status == ERROR_SUCCESS && value != 0;
}

}  // namespace

bool updates_disabled_by_policy() { return disabled_in(HKEY_LOCAL_MACHINE) || disabled_in(HKEY_CURRENT_USER); }

}  // namespace zorvan::win32
