/*
 * Puts an icon with a balloon in the notification area and takes it away once the balloon times
 * out, is clicked or is hidden. The icon reports to a window that is never shown, which the first
 * show creates and later ones reuse; the window's user data leads window_proc back to the object.
 * icon_added_ records whether the icon is there, so remove_icon can be called at any time.
 */
#include "platform/win32/update/update_notice.h"

#include <shellapi.h>

#include <cwchar>

#include "config.h"
#include "platform/win32/core/text.h"

namespace zorvan::win32 {

namespace {

constexpr wchar_t WINDOW_CLASS[] = L"ZorvanUpdateNotice";
constexpr UINT ICON_ID = 1;
constexpr UINT CALLBACK_MESSAGE = WM_APP + 1;

// Cuts text to N - 1 characters, 63 for the 64 of szInfoTitle. wcsncpy writes no closing zero when
// the text fills the room, hence the last line.
template <std::size_t N>
void copy_text(wchar_t (&to)[N], const std::wstring& text) {
  std::wcsncpy(to, text.c_str(), N - 1);
  to[N - 1] = L'\0';
}

}  // namespace

std::wstring update_notice_text(const std::string& version) {
  return to_wide(std::string(PRODUCT_NAME) + " " + version + " will be used at the next start");
}

// The icon goes first: the shell knows it by the window's handle and the ID.
UpdateNotice::~UpdateNotice() {
  remove_icon();
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

void UpdateNotice::remove_icon() {
  if (!icon_added_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd_;
  data.uID = ICON_ID;
  Shell_NotifyIconW(NIM_DELETE, &data);
  icon_added_ = false;
}

LRESULT CALLBACK UpdateNotice::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == CALLBACK_MESSAGE) {
    // Under version 4, set in show, the low word holds the event and the high word the icon's ID.
    const UINT event = LOWORD(lparam);
    if (event == NIN_BALLOONTIMEOUT || event == NIN_BALLOONUSERCLICK || event == NIN_BALLOONHIDE) {
      if (auto* self = reinterpret_cast<UpdateNotice*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) self->remove_icon();
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

Status UpdateNotice::show(const std::string& version) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  if (hwnd_ == nullptr) {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = window_proc;
    cls.hInstance = instance;
    cls.lpszClassName = WINDOW_CLASS;
    RegisterClassExW(&cls);  // fails harmlessly when registered before
    hwnd_ = CreateWindowExW(0, WINDOW_CLASS, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    if (hwnd_ == nullptr) return fail("cannot make the notification's window: " + error_text(GetLastError()));
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  // Adding a second icon with the same window and ID would fail, so an earlier one goes first.
  remove_icon();
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd_;
  data.uID = ICON_ID;
  data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_INFO;
  data.uCallbackMessage = CALLBACK_MESSAGE;
  // The shell's own icon (the group the windows use).
  data.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(32512));
  if (data.hIcon == nullptr) data.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
  copy_text(data.szTip, to_wide(std::string(PRODUCT_NAME)));
  copy_text(data.szInfoTitle, to_wide(std::string(PRODUCT_NAME)));
  copy_text(data.szInfo, update_notice_text(version));
  data.dwInfoFlags = NIIF_INFO | NIIF_NOSOUND;
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return fail("the system shows no notification");
  icon_added_ = true;
  // The version can only be set on an icon that exists, and window_proc reads lparam in its
  // layout.
  data.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &data);
  return ok();
}

}  // namespace zorvan::win32
