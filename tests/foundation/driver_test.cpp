// Drives the real core through the scripted driver, as a trader's session
// would go, and checks what the backend was asked to do, in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/types.h"

namespace zorvan {
namespace {

// Runs the driver program as a child process for each test and compares its printed JSON lines
// with the requests, answers and exit records expected. A test may first store files with write(),
// then passes its steps to run(), which feeds them to the driver on standard input and collects
// the output. requests() reduces that output to the backend requests, so their order can be
// compared in one assertion. The stored files and the driver meet in one folder under dir_, so
// write() has to come before run(). SetUp empties that folder and TearDown removes it, so no test
// sees another's state.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time in separate folders.
    dir_ = std::filesystem::temp_directory_path() / ("zorvan-driver-test-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    // data() lies inside dir_, so this creates both; run() needs dir_ for its steps file and
    // write() needs data().
    std::filesystem::create_directories(data());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path data() const { return dir_ / "exchange.zorvan.desktop"; }

  void write(const std::string& name, const std::string& text) { std::ofstream(data() / name) << text; }

  // Runs the driver on the steps; answers its output lines as JSON.
  std::vector<Json> run(const std::vector<std::string>& steps) {
    std::filesystem::path input = dir_ / "steps.jsonl";
    {
      // The inner block closes the stream, so all the steps are written out before the shell opens
      // the file.
      std::ofstream out(input);
      for (const auto& s : steps) out << s << '\n';
    }
    // XDG_DATA_HOME points the driver at dir_, which makes data() the folder where it finds and
    // leaves its files.
    std::string command =
        "XDG_DATA_HOME='" + dir_.string() + "' '" + ZORVAN_DRIVER_PATH + "' < '" + input.string() + "'";
    std::vector<Json> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return lines;
    std::string line;
    // c is an int so that EOF stays distinct from every byte value.
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
      if (c != '\n') {
        line += static_cast<char>(c);
        continue;
      }
      lines.push_back(Json::parse(line));
      line.clear();
    }
    // pclose returns the wait status, so each run also checks that the driver itself ended with
    // status 0.
    EXPECT_EQ(::pclose(pipe), 0);
    return lines;
  }

  // A request without a window keeps the separating space, so a claim reads "claim " in the
  // expected lists.
  static std::vector<std::string> requests(const std::vector<Json>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      if (l.contains("req")) out.push_back(l["req"].get<std::string>() + " " + l.value("window", std::string()));
    }
    return out;
  }

  std::filesystem::path dir_;
};

TEST_F(DriverTest, SetupOrderIconSchemePopoutsThenLaunchLink) {
  write("prefs.json", R"({"appIcon":"dark"})");
  // b is stored before a and has no position, yet popout-a is expected first: the file's order
  // does not decide the order of creation.
  write("popouts.json", R"({"b":{"path":"/terminal/popout/b"},"a":{"path":"/terminal/popout/a","x":10,"y":20}})");
  auto lines = run({R"({"op":"launch","argv":["zorvan-exchange","zorvan://x?next=/terminal/a"]})"});
  EXPECT_EQ(requests(lines), (std::vector<std::string>{
                                 "claim ",
                                 "create main",
                                 "set_icon main",
                                 "register_schemes ",
                                 "create popout-a",
                                 "create popout-b",
                                 "navigate main",
                                 "unminimize main",
                                 "focus main",
                             }));
  EXPECT_EQ(lines[2]["icon"]["width"], 512);
  // Cutting at "/auth/" leaves the host out of the comparison; the slashes of /terminal/a must
  // arrive as %2F.
  EXPECT_EQ(lines[6]["url"].get<std::string>().substr(lines[6]["url"].get<std::string>().find("/auth/")),
            "/auth/desktop?next=%2Fterminal%2Fa");
}

TEST_F(DriverTest, PlainFirstLaunchRegistersAndRestoresNothing) {
  auto lines = run({R"({"op":"launch","argv":["zorvan-exchange"]})"});
  EXPECT_EQ(requests(lines), (std::vector<std::string>{"claim ", "create main", "register_schemes "}));
  const Json& options = lines[1]["options"];
  EXPECT_EQ(options["size"], Json::array({1440.0, 900.0}));
  EXPECT_EQ(options["min_size"], Json::array({1100.0, 700.0}));
  EXPECT_EQ(options["position"], "centred");
  EXPECT_EQ(options["user_agent"].get<std::string>().size(), 135u);
}

TEST_F(DriverTest, LinkBehindAnotherArgumentIsNotRoutedAtLaunch) {
  // The link is the third argument here, so no navigate may follow; the second launch in the next
  // test has the same shape and is routed.
  auto lines = run({R"({"op":"launch","argv":["zorvan-exchange","--flag","zorvan://x?next=/terminal/a"]})"});
  EXPECT_EQ(requests(lines), (std::vector<std::string>{"claim ", "create main", "register_schemes "}));
}

TEST_F(DriverTest, SecondLaunchEndsWithoutAWindowAndTheRunningShellRoutes) {
  auto lines = run({R"({"op":"launch","argv":["zorvan-exchange"]})",
                    R"({"op":"second_launch","argv":["zorvan-exchange","--flag","zorvan://x?code=1"],"cwd":"/tmp"})",
                    R"({"op":"windows"})"});
  std::vector<std::string> reqs = requests(lines);
  // Skips the first launch's three requests: claim, create and register_schemes.
  std::vector<std::string> after_launch(reqs.begin() + 3, reqs.end());
  EXPECT_EQ(after_launch, (std::vector<std::string>{"claim ", "hand_over ", "navigate main", "unminimize main",
                                                    "focus main", "unminimize main", "focus main"}));
  bool second_exited = false;
  // The exit record is searched for in the whole output, and its "process" field tells it from the
  // running shell's own exit.
  for (const auto& l : lines) second_exited = second_exited || l == Json{{"exit", 0}, {"process", "second"}};
  EXPECT_TRUE(second_exited);
  EXPECT_EQ(lines.back(), (Json{{"windows", {"main"}}}));
}

TEST_F(DriverTest, LastWindowClosedEndsTheRunWithStatusZero) {
  auto lines =
      run({R"({"op":"launch","argv":["zorvan-exchange"]})",
           R"({"op":"call","cmd":"open_popout","args":{"key":"k","path":"/terminal/popout","title":"T"}})",
           R"({"op":"close","window":"main"})", R"({"op":"windows"})", R"({"op":"close","window":"popout-k"})"});
  // Only one step asks for the windows, after main has closed: the pop-out alone keeps the run
  // going until its own close.
  EXPECT_EQ(lines[lines.size() - 3], (Json{{"windows", {"popout-k"}}}));
  EXPECT_EQ(lines.back(), (Json{{"exit", 0}}));
  // Closing the pop-out forgot it: the next launch re-opens nothing.
  std::ifstream in(data() / "popouts.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{}");
}

TEST_F(DriverTest, MalformedStepsAreReportedNotFatal) {
  // The same call fails before the launch and is answered after it, even with a malformed event in
  // between; no prefs.json is stored, so "light" is the answer without a saved choice.
  auto lines = run({"not json", R"({"op":"call","cmd":"get_app_icon"})", R"({"op":"launch"})",
                    R"({"op":"event","window":"main","event":"moved","position":["a","b"]})",
                    R"({"op":"call","cmd":"get_app_icon"})"});
  EXPECT_TRUE(lines[0].contains("bad_step"));
  EXPECT_TRUE(lines[1].contains("bad_step"));
  EXPECT_EQ(lines.back(), (Json{{"answer", "light"}}));
}

}  // namespace
}  // namespace zorvan
