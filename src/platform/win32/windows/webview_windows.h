// Windows, each an HWND holding one WebView2 controller, found by label.
// One WebView2 environment serves the whole run; its user data folder (the
// one browser profile) is in the per-application data directory.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "config.h"
#include "platform/services.h"
#include "platform/win32/message_loop.h"

struct ICoreWebView2Environment;

namespace zorvan {

class WebViewWindows final : public WindowService {
 public:
  WebViewWindows(Win32EventLoop& loop, const Config& config, std::optional<std::filesystem::path> profile_dir);
  ~WebViewWindows() override;
  WebViewWindows(const WebViewWindows&) = delete;
  WebViewWindows& operator=(const WebViewWindows&) = delete;

  void set_sink(PlatformSink* sink) { sink_ = sink; }

  Status create(const WindowOptions& options) override;
  bool exists(std::string_view label) const override;
  std::vector<std::string> labels() const override;
  Status unminimize(std::string_view label) override;
  Status focus(std::string_view label) override;
  Status destroy(std::string_view label) override;
  Status navigate(std::string_view label, std::string_view url) override;
  Status set_always_on_top(std::string_view label, bool on_top) override;
  Status set_icon(std::string_view label, const RgbaImage& icon) override;
  Result<double> scale_factor(std::string_view label) const override;
  Result<PhysicalPosition> outer_position(std::string_view label) const override;
  Result<PhysicalSize> inner_size(std::string_view label) const override;

  struct Window;
  // Posts a JSON message to one frame of a window (0: the top document).
  void post_json(const std::string& label, std::uint64_t frame, const std::wstring& json);

 private:
  Result<ICoreWebView2Environment*> environment();
  Window* find(std::string_view label) const;
  bool is_default_icon(const RgbaImage& icon) const;
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(Window& window, UINT message, WPARAM wparam, LPARAM lparam);
  void attach_web_view(Window& window);
  // frame: 0 for the top document, else the child frame's own number.
  void deliver_call(Window& window, const std::wstring& json, const std::wstring& source, std::uint64_t frame);

  Win32EventLoop& loop_;
  const Config& config_;
  std::optional<std::filesystem::path> profile_dir_;
  PlatformSink* sink_ = nullptr;
  ICoreWebView2Environment* environment_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
};

}  // namespace zorvan
