// A window's crash recovery, driven as the runtime's events would drive it:
// which page the crash page stands for, when the page is loaded again and
// when the pending reload is dropped.
#include "platform/win32/browser/browser_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/behaviour.h"
#include "platform/win32/core/text.h"

namespace zorvan::testing {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

enum class Event { crash, navigation, timer };

// The whole list must match, so an empty one asserts that recovery did nothing at that step, not
// even stopping the timer.
struct Step {
  Event event;
  int at;                          // seconds since the start of the run
  std::vector<std::string> wants;  // what recovery did, in order
};

struct Scenario {
  const char* name;
  // Used up one per query, not one per step. Once the list runs out the view reports an empty
  // address.
  std::vector<std::wstring> pages;  // what the view reports at each crash, in order
  std::vector<Step> steps;
};

// Stands in for the window around one CrashRecovery: it answers the address query from the script
// and turns every other action into a line of text, so a step's effects can be compared as a list.
class Recorder {
 public:
  explicit Recorder(std::vector<std::wstring> pages) : pages_(std::move(pages)) {
    // Set in the constructor's body, when the log and the page index already exist. The actions
    // capture this, so a Recorder must not be copied or moved.
    recovery_.set_actions({
        .current_uri = [this] { return next_ < pages_.size() ? pages_[next_++] : std::wstring(); },
        .show_html =
            [this](const std::wstring& html) {
              // Names the page the crash page would load again.
              const auto start = html.find(L"href=\"");
              // The 6 is the length of href=" and so skips to the address itself. With no link
              // found the sum wraps round, but the result is then unused.
              const auto end = html.find(L'"', start + 6);
              log_.push_back(start == std::wstring::npos
                                 ? "other html"
                                 : "crash page " + win32::to_utf8(html.substr(start + 6, end - start - 6)));
            },
        .load = [this](const std::wstring& uri) { log_.push_back("load " + win32::to_utf8(uri)); },
        .reload_timer = [this](bool run) { log_.push_back(run ? "timer on" : "timer off"); },
    });
  }

  std::vector<std::string> run(const Step& step) {
    // Only the log starts afresh; recovery and the page index carry over from step to step.
    log_.clear();
    // Time is handed in, so minutes of a scenario pass without waiting.
    const Clock::time_point when = start_ + seconds(step.at);
    switch (step.event) {
      case Event::crash:
        recovery_.on_render_process_exited(when);
        break;
      case Event::navigation:
        // Takes no time, so the second given for a navigation step only helps the reader.
        recovery_.on_navigation_starting();
        break;
      case Event::timer:
        recovery_.on_timer(when);
        break;
    }
    return log_;
  }

 private:
  std::vector<std::wstring> pages_;
  std::size_t next_ = 0;
  CrashRecovery recovery_;
  std::vector<std::string> log_;
  const Clock::time_point start_ = Clock::now();
};

TEST(CrashRecovery, ShowsTheCrashPageAndReloadsOnceWhileThePageKeepsDying) {
  const std::wstring page = L"https://example.test/terminal?a=1&b=2";
  // Read out of the page's HTML, hence &amp; for the ampersand; the load below must carry the
  // plain address.
  const std::string shown = "crash page https://example.test/terminal?a=1&amp;b=2";
  const std::string load = "load https://example.test/terminal?a=1&b=2";
  // Taken from the constant so the first scenario follows it: its reload comes at 2, and a crash
  // at 3 + stable falls one second past the stable time after that.
  const int stable = static_cast<int>(CRASH_STABLE_TIME.count());
  const Scenario scenarios[] = {
      {"a crash, the pause, one reload; a crash long after earns another",
       {page, page},
       {{Event::crash, 0, {"timer off", shown, "timer on"}},
        {Event::navigation, 0, {}},  // the crash page's own
        {Event::timer, 2, {"timer off", load}},
        {Event::navigation, 2, {}},
        {Event::crash, 3 + stable, {"timer off", shown, "timer on"}}}},
      {"dying again soon after the reload keeps the crash page up",
       {page, page},
       {{Event::crash, 0, {"timer off", shown, "timer on"}},
        {Event::navigation, 0, {}},
        {Event::timer, 2, {"timer off", load}},
        {Event::navigation, 2, {}},
        {Event::crash, 10, {"timer off", shown}},
        {Event::navigation, 10, {}}}},
      {"a crash of the crash page still stands for the page that died",
       {page, L"about:blank"},
       {{Event::crash, 0, {"timer off", shown, "timer on"}},
        {Event::navigation, 0, {}},
        {Event::crash, 1, {"timer off", shown, "timer on"}},
        {Event::crash, 1, {"timer off", shown, "timer on"}}}},
      {"leaving the crash page drops the pending reload",
       {page},
       {{Event::crash, 0, {"timer off", shown, "timer on"}},
        {Event::navigation, 0, {}},
        {Event::navigation, 1, {"timer off"}},  // the user's Reload or a link
        {Event::timer, 2, {"timer off"}},       // a tick already queued loads nothing
        {Event::navigation, 3, {}}}},
      {"a view that showed nothing has nothing to come back to", {L""}, {{Event::crash, 0, {}}}},
  };
  for (const auto& scenario : scenarios) {
    // A new one for each scenario, so no crash history leaks into the next.
    Recorder recorder(scenario.pages);
    int n = 0;
    for (const auto& step : scenario.steps) {
      // Steps are numbered from 0 in the failure text.
      EXPECT_EQ(recorder.run(step), step.wants) << scenario.name << ", step " << n;
      ++n;
    }
  }
}

}  // namespace
}  // namespace zorvan::testing
