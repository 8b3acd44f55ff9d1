/*
 * Tells once when the path of the running executable comes to name another file, and which release
 * that file is. Events from a GIO file monitor restart a one-second timer; when it runs out, the
 * device and inode at the path are compared with those of the running file. The new file's release
 * is found by searching its bytes for the embedded mark. Monitor and timer work through the GLib
 * main loop, so nothing is reported unless it runs.
 */
#include "platform/gtk/desktop/replaced_notice.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "config.h"
#include "platform/gtk/browser/notifications.h"
#include "platform/gtk/desktop/xdg_dirs.h"

#ifndef ZORVAN_RELEASE
#error "ZORVAN_RELEASE names the release the build makes"
#endif

namespace zorvan {

namespace fs = std::filesystem;

namespace {

// The mark: a fixed prefix, then the release. Kept in the executable's data
// because this_release() reads it.
constexpr std::string_view MARK_PREFIX_END = ":";
const char RELEASE_MARK[] = "ZORVAN-RELEASE:" ZORVAN_RELEASE;
// Shell executables are a few MiB; a bigger file is not one of them.
constexpr std::streamsize LARGEST_EXECUTABLE = 256 * 1024 * 1024;

// For the mark "ZORVAN-RELEASE:1.2.0" the colon is at index 14, so the prefix is the first 15
// characters, colon included.
std::string_view mark_prefix() {
  std::string_view mark = RELEASE_MARK;
  return mark.substr(0, mark.find(MARK_PREFIX_END) + 1);
}

// A release with any other character, such as a space, could not be read back:
// release_of_executable stops there and finds no null byte.
bool release_char(char c) { return g_ascii_isalnum(c) || c == '.' || c == '+' || c == '~' || c == '-'; }

class GioReplacementWatch final : public ReplacementWatch {
 public:
  GioReplacementWatch(fs::path path, FileIdentity running, OnReplaced on_replaced)
      : path_(std::move(path)), running_(running), on_replaced_(std::move(on_replaced)) {
    GFile* file = g_file_new_for_path(path_.c_str());
    monitor_ = g_file_monitor_file(file, G_FILE_MONITOR_WATCH_HARD_LINKS, nullptr, nullptr);
    g_object_unref(file);
    if (monitor_ != nullptr) g_signal_connect(monitor_, "changed", G_CALLBACK(on_changed), this);
  }

  // The timer and the signal both hold a bare pointer to this object, so both must go before it
  // does.
  ~GioReplacementWatch() override {
    if (pending_ != 0) g_source_remove(pending_);
    if (monitor_ != nullptr) {
      g_signal_handlers_disconnect_by_data(monitor_, this);
      g_file_monitor_cancel(monitor_);
      g_object_unref(monitor_);
    }
  }

 private:
  static void on_changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer data) {
    auto* self = static_cast<GioReplacementWatch*>(data);
    if (self->told_) return;
    // Each event starts the wait again: events at 0, 0.4 and 0.9 seconds lead to one check, at
    // about 1.9.
    if (self->pending_ != 0) g_source_remove(self->pending_);
    self->pending_ = g_timeout_add_seconds(1, check, self);
  }

  static gboolean check(gpointer data) {
    auto* self = static_cast<GioReplacementWatch*>(data);
    // The source ends with this call, so its id is forgotten; removing it again later would be an
    // error.
    self->pending_ = 0;
    auto now = identity_of(self->path_);
    // Nothing there yet (the old file went first): the new one comes with an event of its own.
    if (self->told_ || !now || *now == self->running_) return G_SOURCE_REMOVE;
    self->told_ = true;
    self->on_replaced_(release_of_executable(self->path_));
    return G_SOURCE_REMOVE;
  }

  fs::path path_;
  FileIdentity running_;
  OnReplaced on_replaced_;
  GFileMonitor* monitor_ = nullptr;
  guint pending_ = 0;
  bool told_ = false;
};

}  // namespace

std::string_view this_release() { return std::string_view(RELEASE_MARK).substr(mark_prefix().size()); }

std::optional<std::string> release_of_executable(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  bytes.resize(static_cast<size_t>(LARGEST_EXECUTABLE));
  in.read(bytes.data(), LARGEST_EXECUTABLE);
  // A file shorter than the limit leaves the stream in a failed state, which is expected; gcount
  // tells how much was read.
  bytes.resize(static_cast<size_t>(in.gcount()));
  const std::string_view text = bytes, prefix = mark_prefix();
  // The prefix alone also stands in the data (this very function's copy of
  // it); the mark is the one that a release follows.
  for (size_t at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
    size_t end = at + prefix.size();
    while (end < text.size() && release_char(text[end])) ++end;
    // With the prefix at 1000 and "1.2.0" after it, end runs from 1015 to 1020, where the null
    // byte must be; a release cut short by the read limit is refused.
    if (end > at + prefix.size() && end < text.size() && text[end] == '\0') {
      return std::string(text.substr(at + prefix.size(), end - at - prefix.size()));
    }
  }
  return std::nullopt;
}

std::string next_start_text(const std::optional<std::string>& release) {
  if (!release) return "A new version of " + std::string(PRODUCT_NAME) + " will be used at the next start";
  return std::string(PRODUCT_NAME) + " " + *release + " will be used at the next start";
}

std::optional<FileIdentity> identity_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

std::unique_ptr<ReplacementWatch> ReplacementWatch::start(fs::path path, FileIdentity running, OnReplaced on_replaced) {
  return std::make_unique<GioReplacementWatch>(std::move(path), running, std::move(on_replaced));
}

std::unique_ptr<ReplacementWatch> watch_own_executable() {
  auto path = executable_path();
  // Read through the kernel's link, this is the file being executed, even if the path already
  // names another.
  auto running = identity_of("/proc/self/exe");
  if (!path || !running) return nullptr;
  return ReplacementWatch::start(*path, *running, [](const std::optional<std::string>& release) {
    (void)show_desktop_notification(std::string(PRODUCT_NAME), next_start_text(release), {});
  });
}

}  // namespace zorvan
