// A shell on the in-memory backend: the real registrations and set-up step,
// a private data directory, and the backend's request log in readable form.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "data_file_saves.h"
#include "deeplink/second_instance.h"
#include "platform/app.h"
#include "platform/memory/memory_backend.h"
#include "shell.h"

namespace zorvan::testing {

inline constexpr std::string_view ORIGIN = "https://exchange.zorvan.example";
inline const std::string SIGN_IN = std::string(ORIGIN) + "/auth/desktop?";

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zorvan-deeplink-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    // A save still queued would write into the folder while it is removed.
    finish_data_file_saves();
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ShellOptions {
  std::vector<std::string> argv{"/opt/zorvan/zorvan-exchange"};
  // The data directory below the temporary one; none makes it unresolvable.
  std::optional<std::string> data_subdir = "data";
  // Called after the data directory exists and before the shell starts.
  std::function<void(const std::filesystem::path&)> before_start;
};

inline ShellOptions launched_with(std::vector<std::string> argv) {
  ShellOptions options;
  options.argv = std::move(argv);
  return options;
}
inline ShellOptions without_data_dir() {
  ShellOptions options;
  options.data_subdir = std::nullopt;
  return options;
}
inline ShellOptions prepared(std::function<void(const std::filesystem::path&)> before_start) {
  ShellOptions options;
  options.before_start = std::move(before_start);
  return options;
}

// Built with the shell's own registrations and set-up step, then started:
// the main window exists and the set-up step has run.
class TestShell {
 public:
  explicit TestShell(ShellOptions options = {})
      : backend_(options.data_subdir ? std::optional(temp_.path() / *options.data_subdir) : std::nullopt) {
    if (options.before_start) options.before_start(temp_.path() / options.data_subdir.value_or("data"));
    auto config = make_config(ORIGIN, false, "");
    if (!config) {
      ADD_FAILURE() << config.error();
      return;
    }
    auto built = shell_builder(backend_).build(std::move(*config), options.argv, "/home/user");
    if (!built || !*built) {
      ADD_FAILURE() << "the shell was not built";
      return;
    }
    app_ = std::move(*built);
    app_->run();
  }

  App& app() { return *app_; }
  MemoryBackend& backend() { return backend_; }
  std::filesystem::path data_dir() const { return temp_.path() / "data"; }

  // The requests made since mark, e.g. "navigate main https://…", "focus main".
  std::vector<std::string> requests(std::size_t mark = 0) const {
    std::vector<std::string> out;
    auto log = backend_.log();
    for (std::size_t i = mark; i < log.size(); ++i) {
      const Json& entry = log[i];
      if (!entry.contains("req")) continue;
      std::string line = entry["req"].get<std::string>();
      if (entry.contains("window")) line += " " + entry["window"].get<std::string>();
      if (entry.contains("url")) line += " " + entry["url"].get<std::string>();
      out.push_back(std::move(line));
    }
    return out;
  }

  // Opens a window other than the main one, as a pop-out would be.
  void open_other_window(const std::string& label) {
    WindowOptions options;
    options.label = label;
    options.url = std::string(ORIGIN) + "/terminal/popout/" + label;
    ASSERT_TRUE(app_->windows().create(options));
  }

 private:
  TempDir temp_;
  MemoryBackend backend_;
  std::unique_ptr<App> app_;
};

inline std::vector<std::string> bring_forward() { return {"unminimize main", "focus main"}; }
inline std::vector<std::string> routed(const std::string& address) {
  return {"navigate main " + address, "unminimize main", "focus main"};
}
inline std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace zorvan::testing
