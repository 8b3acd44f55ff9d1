// Native windows, each a GTK window holding one WebKit web view, found by
// label. Reports moves, resizes and close requests to the sink, and hands
// the web view's bridge calls to it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/services.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace zorvan {

class WebProfile;
class GeometryBatch;
class WindowIcons;

class GtkWindows final : public WindowService {
 public:
  // Called before the first window: brings GTK and the browser profile up,
  // or says why it cannot.
  using Prepare = std::function<Result<WebProfile*>()>;

  GtkWindows(EventLoop& loop, Prepare prepare);
  // Destroys the windows that are left without telling the sink.
  ~GtkWindows() override;
  GtkWindows(const GtkWindows&) = delete;
  GtkWindows& operator=(const GtkWindows&) = delete;

  void set_sink(PlatformSink* sink) { sink_ = sink; }
  // The startup-notification id of the latest hand-over; the next focus()
  // uses it once.
  void set_activation_token(std::string token) { activation_token_ = std::move(token); }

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

  // The native objects behind a label, or null.
  GtkWindow* native_window(std::string_view label) const;
  WebKitWebView* native_view(std::string_view label) const;

  struct Record;

 private:
  friend class GtkWindowsAccess;
  Record* find(std::string_view label) const;
  void forget(Record* record);

  EventLoop& loop_;
  Prepare prepare_;
  PlatformSink* sink_ = nullptr;
  std::optional<std::string> activation_token_;
  std::map<std::string, std::unique_ptr<Record>, std::less<>> windows_;
  std::unique_ptr<GeometryBatch> batch_;
  std::unique_ptr<WindowIcons> icons_;
};

}  // namespace zorvan
