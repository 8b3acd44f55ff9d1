// The application handle: what every hook and operation of the shell gets.
// It sits between the shell's logic and a backend: it sets up the services in
// registration order, enforces the grant table on every command call, marshals
// window operations from worker threads onto the loop, keeps the URL-scheme
// service's current links and ends the loop when the last window closes.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "platform/services.h"
#include "platform/types.h"
#include "url/url.h"

namespace zorvan {

class App;

// Carries exactly one answer to a command call. An Answer dropped without an
// answer rejects the call, so a page is never left waiting.
class Answer {
 public:
  explicit Answer(std::shared_ptr<Reply> reply);
  Answer(Answer&& other) noexcept;
  Answer& operator=(Answer&&) = delete;
  Answer(const Answer&) = delete;
  ~Answer();
  void ok(const Json& value);
  void error(const std::string& text);

 private:
  std::shared_ptr<Reply> reply_;
};

using HandOverHandler = std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;
using CommandHandler = std::function<void(App&, const CommandCall&, Answer)>;
using WindowEventHandler = std::function<void(App&, const std::string& label, WindowEventKind)>;
// Handles the events a backend reports together, in their order.
using WindowEventsHandler = std::function<void(App&, const std::vector<WindowEvent>& events)>;
using SetupHook = std::function<Status(App&)>;
using LinksHandler = std::function<void(App&, const std::vector<std::string>& links)>;

// True when call may reach the command handler under policy.
bool access_allows(const AccessPolicy& policy, const CommandCall& call);
// "*" in pattern stands for any run of characters; everything else is exact.
bool label_matches(std::string_view pattern, std::string_view label);

// The URL-scheme service: the configured schemes, the current links and the
// subscribers to new-link announcements. Loop thread only.
class DeepLinkService {
 public:
  DeepLinkService(App& app, std::vector<std::string> schemes);
  // Registers the configured schemes with the operating system.
  Status register_schemes();
  void subscribe(LinksHandler handler);
  // The current links: none until a check accepted one.
  std::optional<std::vector<std::string>> current_links() const;
  // Accepts argv when exactly one argument follows the program path and it
  // parses as an absolute URL of a configured scheme; that link becomes the
  // current links and is announced to every subscriber before this returns.
  bool check(const std::vector<std::string>& argv);

 private:
  App& app_;
  std::vector<std::string> schemes_;
  std::optional<std::vector<std::string>> current_;
  std::vector<LinksHandler> subscribers_;
};

class App final : private PlatformSink {
 public:
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Config& config() const { return config_; }
  // Window operations, safe from any thread: from a worker they are carried
  // out by the loop and the caller waits for the outcome.
  WindowService& windows() { return *windows_; }
  std::optional<std::filesystem::path> data_dir() const;
  DeepLinkService& deep_links() { return *deep_links_; }
  // Starts a task on the asynchronous task pool.
  void spawn(std::function<void()> task);
  bool on_loop_thread() const;
  Backend& backend() { return backend_; }

  // Creates the main window once the loop has started (a failure is fatal),
  // runs the set-up hook once, and runs the loop. Answers the exit status.
  int run();

 private:
  friend class AppBuilder;
  App(Backend& backend, Config config);

  void window_event(const std::string& label, WindowEventKind kind) override;
  void window_events(const std::vector<WindowEvent>& events) override;
  void window_closed(const std::string& label) override;
  void command(CommandCall call, std::shared_ptr<Reply> reply) override;
  void hand_over(HandOver hand_over) override;
  void start();

  Backend& backend_;
  Config config_;
  std::optional<url::SitePattern> site_pattern_;
  std::string matched_url_;  // the last page URL checked against the site pattern
  bool matched_ = false;
  std::unique_ptr<WindowService> windows_;
  std::unique_ptr<DeepLinkService> deep_links_;
  HandOverHandler on_hand_over_;
  bool deep_link_registered_ = false;
  CommandHandler on_command_;
  WindowEventsHandler on_window_events_;
  SetupHook setup_;
  bool started_ = false;
};

// Collects the registrations and builds the application.
class AppBuilder {
 public:
  explicit AppBuilder(Backend& backend) : backend_(backend) {}
  AppBuilder& single_instance(HandOverHandler handler);
  AppBuilder& deep_link();
  AppBuilder& commands(CommandHandler handler);
  // One handler of window events: per event, or per group of events.
  AppBuilder& on_window_event(WindowEventHandler handler);
  AppBuilder& on_window_events(WindowEventsHandler handler);
  AppBuilder& setup(SetupHook hook);

  // Creates the loop on the calling thread and sets up the services in
  // registration order. A launch that found a running instance has handed
  // argv and cwd over and answers a null handle: the process then ends with
  // status 0 without creating any window.
  Result<std::unique_ptr<App>> build(Config config, std::vector<std::string> argv, std::string cwd);

 private:
  Backend& backend_;
  std::optional<HandOverHandler> single_instance_;
  bool deep_link_ = false;
  CommandHandler commands_;
  WindowEventsHandler window_events_;
  SetupHook setup_;
  std::vector<int> order_;  // 1: single instance, 2: deep link
};

}  // namespace zorvan
