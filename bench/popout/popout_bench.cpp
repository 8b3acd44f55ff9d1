// One tracked move of a pop-out window with 1, 20 and 200 stored pop-outs, one
// frame of 20 moved together, whole command calls through the command table,
// on the in-memory backend with a real data directory; and the costs kept off
// the loop: decoding the icon, a save on the disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "config.h"
#include "data_file_saves.h"
#include "json_file.h"
#include "platform/app.h"
#include "platform/memory/memory_backend.h"
#include "popout/store.h"
#include "popout/tracking.h"
#include "prefs/icon.h"
#include "resources.h"

namespace zorvan {
namespace {

class NullReply final : public Reply {
 public:
  void resolve(const Json& value) override { benchmark::DoNotOptimize(value); }
  void reject(const Json& error) override { benchmark::DoNotOptimize(error); }
};

// A shell with n stored pop-outs, each with a window, in a fresh directory.
class Shell {
 public:
  explicit Shell(int popouts) {
    std::string pattern = (std::filesystem::temp_directory_path() / "popout-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    backend_ = std::make_unique<MemoryBackend>(dir_ / "data");
    auto config = make_config("https://exchange.zorvan.example", false, "");
    if (!config) return;
    auto built = AppBuilder(*backend_)
                     .commands(handle_command)
                     .on_window_event(track_popout_window_event)
                     .build(std::move(*config), {"zorvan-exchange"}, "/");
    if (!built || !*built) return;
    app_ = std::move(*built);
    (void)app_->run();
    PopoutStore store = Json::object();
    for (int i = 0; i < popouts; ++i) {
      const std::string key = "popout-key-" + std::to_string(i);
      store[key] = {{"h", 380.0},
                    {"onTop", false},
                    {"path", "/terminal/popout/chart?symbol=BTC-USD&i=" + std::to_string(i)},
                    {"title", "BTC-USD chart " + std::to_string(i)},
                    {"w", 520.0},
                    {"x", 100.0},
                    {"y", 80.0}};
      WindowOptions options;
      options.label = popout_label(key);
      (void)backend_->create(options);
    }
    save_popouts(*app_, store);
  }
  ~Shell() {
    // The saves still queued go to the folder before it is removed.
    finish_data_file_saves();
    app_.reset();
    backend_.reset();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  bool ready() const { return app_ != nullptr; }
  App& app() { return *app_; }
  MemoryBackend& backend() { return *backend_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<MemoryBackend> backend_;
  std::unique_ptr<App> app_;
};

void BM_TrackMove(benchmark::State& state) {
  const int popouts = static_cast<int>(state.range(0));
  Shell shell(popouts);
  if (!shell.ready()) return state.SkipWithError("no shell");
  // The window of a stored pop-out, so that each move is saved.
  const std::string label = popout_label("popout-key-" + std::to_string(popouts / 2));
  std::int32_t x = 0;
  for (auto _ : state) {
    shell.backend().set_geometry(label, 1.25, PhysicalPosition{x++ % 1000, 200}, PhysicalSize{650, 475});
    track_popout_window_event(shell.app(), label, WindowEventKind::moved);
  }
  state.SetLabel(std::to_string(popouts) + " pop-outs");
}
BENCHMARK(BM_TrackMove)->Arg(1)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

// One frame of a storm: every stored pop-out moved, reported together.
void BM_TrackFrame(benchmark::State& state) {
  const int popouts = static_cast<int>(state.range(0));
  Shell shell(popouts);
  if (!shell.ready()) return state.SkipWithError("no shell");
  std::vector<WindowEvent> frame;
  for (int i = 0; i < popouts; ++i) {
    frame.push_back({popout_label("popout-key-" + std::to_string(i)), WindowEventKind::moved});
  }
  std::int32_t x = 0;
  for (auto _ : state) {
    ++x;
    for (const auto& event : frame) {
      shell.backend().set_geometry(event.label, 1.25, PhysicalPosition{x % 1000, 200}, PhysicalSize{650, 475});
    }
    track_popout_window_events(shell.app(), frame);
  }
  state.SetLabel(std::to_string(popouts) + " pop-outs");
}
BENCHMARK(BM_TrackFrame)->Arg(20)->Unit(benchmark::kMicrosecond);

// One call as the bridge hands it over: decoding, the operation, the answer.
void BM_Command(benchmark::State& state, const char* command, Json args) {
  Shell shell(20);
  if (!shell.ready()) return state.SkipWithError("no shell");
  CommandCall call;
  call.command = command;
  call.window_label = "main";
  call.page_url = "https://exchange.zorvan.example/terminal";
  call.args = std::move(args);
  auto reply = std::make_shared<NullReply>();
  for (auto _ : state) handle_command(shell.app(), call, Answer(reply));
}
BENCHMARK_CAPTURE(BM_Command, list_popouts, "list_popouts", Json::object())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Command, set_popout_on_top, "set_popout_on_top", Json{{"key", "popout-key-10"}, {"onTop", true}})
    ->Unit(benchmark::kMicrosecond);
// The icon switch on the loop: validation, the queued save, the decoded
// image (once per variant) handed to the backend.
BENCHMARK_CAPTURE(BM_Command, set_app_icon, "set_app_icon", Json{{"variant", "dark"}})->Unit(benchmark::kMicrosecond);

// What the loop used to pay per icon switch and per store update, now on
// the writer thread or done once: decoding the 512 x 512 image, and one
// whole save of a store of 20 pop-outs (write, flush, rename, folder flush).
void BM_DecodeIcon(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(decode_png(resources::icon_dark_png()));
}
BENCHMARK(BM_DecodeIcon)->Unit(benchmark::kMillisecond);

void BM_SaveFileOnDisk(benchmark::State& state) {
  Shell shell(20);
  if (!shell.ready()) return state.SkipWithError("no shell");
  auto path = popouts_path(shell.app());
  if (!path) return state.SkipWithError("no path");
  const std::string content = dump_compact(load_popouts(shell.app()));
  for (auto _ : state) {
    auto saved = save_json_file(*path, content, [](const Json& held) { return held.is_object(); });
    if (!saved) return state.SkipWithError(saved.error().c_str());
  }
}
BENCHMARK(BM_SaveFileOnDisk)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorvan

BENCHMARK_MAIN();
