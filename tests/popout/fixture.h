// A shell on the in-memory backend with a private data directory, and
// helpers to call commands and look at "popouts.json".
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "commands.h"
#include "config.h"
#include "data_file_saves.h"
#include "platform/app.h"
#include "platform/memory/memory_backend.h"
#include "popout/tracking.h"

namespace zorvan::testing {

inline constexpr const char* SITE = "https://exchange.zorvan.example";

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "popout-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    // A save still queued would write into the folder while it is removed.
    finish_data_file_saves();
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The file as it is on the disk once every queued save is written.
inline std::optional<std::string> slurp(const std::filesystem::path& path) {
  finish_data_file_saves();
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces the file by hand, after every queued save is written.
inline void spill(const std::filesystem::path& path, const std::string& text) {
  finish_data_file_saves();
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Keeps the one answer a call gets, and the thread it came from.
class CapturingReply final : public Reply {
 public:
  struct Outcome {
    bool ok = false;
    Json value;
    std::thread::id thread;
    int answers = 0;
  };
  void resolve(const Json& value) override { keep(true, value); }
  void reject(const Json& error) override { keep(false, error); }
  Outcome outcome() const {
    std::lock_guard lock(mutex_);
    return outcome_;
  }

 private:
  void keep(bool ok, const Json& value) {
    std::lock_guard lock(mutex_);
    outcome_.ok = ok;
    outcome_.value = value;
    outcome_.thread = std::this_thread::get_id();
    ++outcome_.answers;
  }
  mutable std::mutex mutex_;
  Outcome outcome_;
};

// What a test reads back from one call: success with a value or an error.
struct Answered {
  bool ok = false;
  Json value;
  std::string dump() const { return (ok ? "ok " : "error ") + value.dump(); }
};

class ShellFixture : public ::testing::Test {
 protected:
  ShellFixture() : data_dir_(temp_.path() / "roaming" / "exchange.zorvan.desktop"), backend_(data_dir_) {}

  void SetUp() override {
    auto config = make_config(SITE, false, "");
    ASSERT_TRUE(config) << config.error();
    auto built = AppBuilder(backend_)
                     .commands(handle_command)
                     .on_window_events(track_popout_window_events)
                     .build(std::move(*config), {"zorvan-exchange"}, "/");
    ASSERT_TRUE(built && *built);
    app_ = std::move(*built);
    // The main window keeps the loop alive when the last pop-out closes.
    ASSERT_EQ(app_->run(), -1);
    ASSERT_TRUE(backend_.window("main"));
  }

  std::filesystem::path store_file() const { return data_dir_ / "popouts.json"; }
  std::optional<std::string> store_text() const { return slurp(store_file()); }
  void write_store(const std::string& text) { spill(store_file(), text); }

  CommandCall make_call(const std::string& command, std::optional<Json> args, const std::string& window = "main") {
    CommandCall call;
    call.command = command;
    call.window_label = window;
    call.page_url = std::string(SITE) + "/terminal";
    call.args = std::move(args);
    return call;
  }

  CapturingReply::Outcome deliver(CommandCall call) {
    auto reply = std::make_shared<CapturingReply>();
    backend_.deliver_call(std::move(call), reply);
    return reply->outcome();
  }

  Answered call(const std::string& command, Json args = Json::object(), const std::string& window = "main") {
    auto outcome = deliver(make_call(command, std::move(args), window));
    EXPECT_EQ(outcome.answers, 1) << command;
    return {outcome.ok, outcome.value};
  }

  // Opens a pop-out through the command table and expects it to succeed.
  void open(const std::string& key, const std::string& path = "/terminal/popout", Json extra = Json::object()) {
    Json args = {{"key", key}, {"path", path}, {"title", key}};
    args.update(extra);
    auto answered = call("open_popout", args);
    ASSERT_TRUE(answered.ok) << answered.dump();
  }

  // A window made directly on the backend, as if opened earlier.
  Status add_window(const std::string& label) {
    WindowOptions options;
    options.label = label;
    return backend_.create(options);
  }

  // The requests of one kind that the backend received since mark.
  std::vector<Json> requests(const std::string& kind, std::size_t mark = 0) const {
    std::vector<Json> out;
    auto log = backend_.log();
    for (std::size_t i = mark; i < log.size(); ++i) {
      if (log[i].value("req", "") == kind) out.push_back(log[i]);
    }
    return out;
  }

  TempDir temp_;
  std::filesystem::path data_dir_;
  MemoryBackend backend_;
  std::unique_ptr<App> app_;
};

}  // namespace zorvan::testing
