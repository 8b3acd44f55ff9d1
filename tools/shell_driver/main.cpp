// Runs the shell's core on the in-memory backend, one JSON step per input line.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/memory/memory_backend.h"
#include "shell.h"

namespace {

// Reads steps from standard input, one JSON object per line, and drives an App built on a
// MemoryBackend with them. The backend logs what the shell asks of it, command answers are
// recorded in the same log, and the driver prints the entries it has not yet shown after each
// step. Lines that do not come from the log, such as exits and bad steps, go straight to standard
// output, so the log is flushed first wherever order matters. The app works on the backend by
// reference and is therefore let go before it.
constexpr const char* HELP = R"(usage: shell-driver [--help]

Runs the Zorvan Exchange shell's core logic on the in-memory backend. Reads
one JSON object per line on standard input; each is one step:

  {"op":"launch","argv":["zorvan-exchange", ...],"cwd":"/"}
      A first instance starts: configuration, set-up, main window.
  {"op":"second_launch","argv":[...],"cwd":"..."}
      Another launch while one runs: it hands its arguments over and ends
      (prints {"exit":0,"process":"second"}); the running one handles them.
      Without a running instance it is a first launch.
  {"op":"call","window":"main","url":"https://...","cmd":"...","args":{...}}
      A page calls a command. "bytes":true sends a raw-bytes payload instead
      of "args"; "local":true marks the page as the shell's own built-in page.
  {"op":"event","window":"popout-x","event":"moved"|"resized"|"close_requested"|"other",
   "scale":2.0,"position":[x,y],"size":[w,h]}
      A window event; scale, position (outer, physical) and size (content,
      physical) first set the window's geometry, each optional.
  {"op":"close","window":"..."}          The user closes a window.
  {"op":"minimize","window":"..."}       The user minimizes a window.
  {"op":"announce","links":["zorvan://..."]}
      The URL-scheme service sees a link handed over (hand-over check only).
  {"op":"fail","what":"<operation>","window":"<label, optional>"}
      Every later request of that operation fails (create, navigate,
      unminimize, focus, destroy, set_always_on_top, set_icon, scale_factor,
      outer_position, inner_size, register_schemes, app_data_dir).
  {"op":"windows"}                        Prints {"windows":[labels...]}.

Output, one JSON object per line, in the order things happen:
  {"req":"<operation>","window":"<label>",...}  every request made of the
      backend, with its arguments; "create" lists all window options.
  {"answer":VALUE} or {"error":"TEXT"}     the answer to a command call.
  {"exit":STATUS,...}                      a process ended.
  {"bad_step":"..."}                       an input line that is not a step.

The data directory is $XDG_DATA_HOME (default ~/.local/share) joined with
exchange.zorvan.desktop.
)";

// An indent of -1 keeps the value on one line, as the line-based output needs. The replace handler
// puts U+FFFD in place of invalid UTF-8, where the default would throw; main echoes raw input
// through here outside its try block.
std::string dump(const zorvan::Json& j) { return j.dump(-1, ' ', false, zorvan::Json::error_handler_t::replace); }

// A request line reads best with what and where first: "req", "window", then
// its arguments in name order.
std::string dump_line(const zorvan::Json& entry) {
  if (!entry.is_object() || !entry.contains("req")) return dump(entry);
  // The ordered variant keeps insertion order, so "req" and "window" stay in front of the
  // arguments.
  nlohmann::ordered_json line;
  line["req"] = entry["req"];
  if (entry.contains("window")) line["window"] = entry["window"];
  for (const auto& [name, value] : entry.items()) {
    if (name != "req" && name != "window") line[name] = value;
  }
  return line.dump(-1, ' ', false, zorvan::Json::error_handler_t::replace);
}

std::filesystem::path data_dir() {
  std::filesystem::path base;
  // A variable that is set but empty counts as unset. With neither variable usable, the directory
  // lies under the current one.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    base = ".";
  }
  return base / zorvan::APP_IDENTIFIER;
}

// Records the answer in the backend's log, so it prints in order with requests.
class LoggedReply final : public zorvan::Reply {
 public:
  explicit LoggedReply(zorvan::MemoryBackend& backend) : backend_(backend) {}
  void resolve(const zorvan::Json& value) override { backend_.record(zorvan::Json{{"answer", value}}); }
  void reject(const zorvan::Json& error) override { backend_.record(zorvan::Json{{"error", error}}); }

 private:
  // Not owned: the backend must outlive every reply that may still be answered.
  zorvan::MemoryBackend& backend_;
};

struct Driver {
  // Declared before app so that it is destroyed after it, since the app was built on this backend.
  std::unique_ptr<zorvan::MemoryBackend> backend;
  std::unique_ptr<zorvan::App> app;
  // Index of the first log entry not yet printed. It belongs to the current backend's log, so it
  // goes back to 0 with each new backend.
  std::size_t printed = 0;

  void flush() {
    if (!backend) return;
    auto log = backend->log();
    for (; printed < log.size(); ++printed) std::cout << dump_line(log[printed]) << '\n';
    std::cout.flush();
  }

  // Anything but an array gives an empty list, and elements that are not strings are dropped:
  // ["a", 1, "b"] becomes a, b.
  std::vector<std::string> strings(const zorvan::Json& j) {
    std::vector<std::string> out;
    if (j.is_array()) {
      for (const auto& v : j) {
        if (v.is_string()) out.push_back(v.get<std::string>());
      }
    }
    return out;
  }

  void launch(const zorvan::Json& step) {
    // Prints what is left of the previous run while its log still exists; the app then goes before
    // the backend it refers to is replaced.
    flush();
    app.reset();
    backend = std::make_unique<zorvan::MemoryBackend>(data_dir());
    printed = 0;
    auto argv = strings(step.value("argv", zorvan::Json::array()));
    if (argv.empty()) argv.push_back("zorvan-exchange");
    auto built = zorvan::shell_builder(*backend).build(zorvan::build_config_on_own_thread(), argv,
                                                       step.value("cwd", std::string("/")));
    if (!built) {
      // Requests made before the build failed come out ahead of the fatal line. With the backend
      // gone, later steps are refused until another launch.
      flush();
      std::cout << dump({{"exit", "fatal"}, {"message", "error while running Zorvan Exchange: " + built.error()}})
                << '\n';
      backend.reset();
      return;
    }
    app = std::move(*built);
    app->run();
  }

  void second_launch(const zorvan::Json& step) {
    if (!app || backend->ended()) return launch(step);
    auto argv = strings(step.value("argv", zorvan::Json::array()));
    std::string cwd = step.value("cwd", std::string("/"));
    // The second process: it finds the running instance and hands over.
    zorvan::MemoryBackend second(data_dir());
    second.set_other_instance_running(true);
    auto built = zorvan::shell_builder(second).build(zorvan::build_config_on_own_thread(), argv, cwd);
    flush();
    for (const auto& entry : second.log()) std::cout << dump_line(entry) << '\n';
    // A build that succeeds but holds no app means the launch gave way to the running instance.
    if (built && !*built) std::cout << dump({{"exit", 0}, {"process", "second"}}) << '\n';
    // The running instance receives it on its loop.
    backend->deliver_hand_over(zorvan::HandOver{argv, cwd});
  }

  void step(const zorvan::Json& s) {
    std::string op = s.value("op", "");
    if (op == "launch") return launch(s);
    if (op == "second_launch") return second_launch(s);
    // A backend can exist without an app: a launch step with a numeric "cwd" throws after the new
    // backend is made but before the app is built.
    if (!backend || !app) {
      std::cout << dump({{"bad_step", "no shell is running; start with {\"op\":\"launch\"}"}}) << '\n';
      return;
    }
    std::string window = s.value("window", std::string("main"));
    if (op == "call") {
      zorvan::CommandCall call;
      call.command = s.value("cmd", std::string());
      call.window_label = window;
      call.page_url = s.value("url", app->config().site_origin + "/terminal");
      call.local_page = s.value("local", false);
      // "bytes" wins over "args" when a step has both; the payload is a fixed three bytes.
      if (s.value("bytes", false)) {
        call.bytes = std::vector<std::uint8_t>{1, 2, 3};
      } else {
        call.args = s.contains("args") ? s["args"] : zorvan::Json::object();
      }
      backend->deliver_call(std::move(call), std::make_shared<LoggedReply>(*backend));
    } else if (op == "event") {
      std::optional<double> scale;
      std::optional<zorvan::PhysicalPosition> position;
      std::optional<zorvan::PhysicalSize> size;
      // A value of the wrong shape, such as "size":[800], is left unset. A pair holding a string
      // throws instead, before the geometry is touched, and main reports the step as bad.
      if (s.contains("scale") && s["scale"].is_number()) scale = s["scale"].get<double>();
      if (s.contains("position") && s["position"].is_array() && s["position"].size() == 2) {
        position = zorvan::PhysicalPosition{s["position"][0].get<std::int32_t>(), s["position"][1].get<std::int32_t>()};
      }
      if (s.contains("size") && s["size"].is_array() && s["size"].size() == 2) {
        size = zorvan::PhysicalSize{s["size"][0].get<std::uint32_t>(), s["size"][1].get<std::uint32_t>()};
      }
      // Set before the event is delivered, so that a handler asking for the geometry gets the new
      // values.
      backend->set_geometry(window, scale, position, size);
      std::string kind = s.value("event", "other");
      backend->deliver_event(window, kind == "moved"             ? zorvan::WindowEventKind::moved
                                     : kind == "resized"         ? zorvan::WindowEventKind::resized
                                     : kind == "close_requested" ? zorvan::WindowEventKind::close_requested
                                                                 : zorvan::WindowEventKind::other);
    } else if (op == "close") {
      backend->user_close(window);
    } else if (op == "minimize") {
      backend->set_minimized(window, true);
    } else if (op == "announce") {
      for (const auto& link : strings(s.value("links", zorvan::Json::array()))) {
        // The link is captured by value because the closure may run after the loop variable is
        // gone. It is passed behind a program name, in the form of a launch's arguments.
        backend->post([this, link] { app->deep_links().check({"zorvan-exchange", link}); });
      }
      // Runs the posted checks within this step, before the app they use can be reset.
      backend->run_until_idle();
    } else if (op == "fail") {
      backend->fail(s.value("what", std::string()), s.value("window", std::string()));
    } else if (op == "windows") {
      flush();
      std::cout << dump({{"windows", backend->labels()}}) << '\n';
    } else {
      std::cout << dump({{"bad_step", "unknown op: " + op}}) << '\n';
    }
    // Any step above may have ended the shell. The remaining log and the exit status are taken
    // before the backend goes, and the next launch starts afresh.
    if (backend->ended()) {
      flush();
      std::cout << dump({{"exit", backend->exit_status()}}) << '\n';
      app.reset();
      backend.reset();
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::cout << HELP;
      return 0;
    }
  }
  Driver driver;
  std::string line;
  while (std::getline(std::cin, line)) {
    // The \r lets blank lines with Windows line endings be skipped too.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // With exceptions turned off, malformed text gives a discarded value, which is reported below
    // with the line itself.
    zorvan::Json step = zorvan::Json::parse(line, nullptr, false);
    if (step.is_discarded() || !step.is_object()) {
      std::cout << dump({{"bad_step", line}}) << '\n';
      continue;
    }
    // One bad step does not end the run, but whatever it did before throwing stays done.
    try {
      driver.step(step);
    } catch (const zorvan::Json::exception& e) {
      // A step whose members have the wrong types.
      std::cout << dump({{"bad_step", std::string(e.what())}}) << '\n';
    }
    driver.flush();
  }
  driver.flush();
  return 0;
}
