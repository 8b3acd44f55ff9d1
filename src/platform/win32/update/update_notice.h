// Tells the trader, without interrupting, that an update waits: a system
// notification (a balloon from the shell's notification-area icon, which
// Windows 10 and later show as a toast attributed to the process's
// application user model ID). The icon goes again once the notification has
// been shown or dismissed, and at the latest with this object. Loop thread
// only.
#pragma once

#include <windows.h>

#include <string>

#include "platform/types.h"

namespace zorvan::win32 {

// "Zorvan Exchange 0.6.0 will be used at the next start"
std::wstring update_notice_text(const std::string& version);

class UpdateNotice {
 public:
  UpdateNotice() = default;
  ~UpdateNotice();
  UpdateNotice(const UpdateNotice&) = delete;
  UpdateNotice& operator=(const UpdateNotice&) = delete;

  // Fails with the system's reason when it shows no notification.
  Status show(const std::string& version);

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void remove_icon();

  HWND hwnd_ = nullptr;
  bool icon_added_ = false;
};

}  // namespace zorvan::win32
