// What the shell's start leaves of the files an earlier shell left behind.
#include <fstream>
#include <set>
#include <string>

#include "test_shell.h"

namespace zorvan::testing {
namespace {

TEST(StartUp, RemovesTemporaryFilesThatEarlierShellsLeftInTheMiddleOfAWrite) {
  // The last name looks temporary but belongs to neither popouts.json nor prefs.json, so the
  // clean-up has to leave it.
  const std::set<std::string> kept = {"popouts.json", "prefs.json", "popouts.json.unreadable", "other.json.tmp-1-1"};
  auto plant = [&](const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    for (const auto& name : kept) std::ofstream(dir / name) << "{}";
    // Cut-off JSON under the temporary names stands for a write that was interrupted.
    for (const char* name : {"popouts.json.tmp-4194304-0", "prefs.json.tmp-2-5"}) std::ofstream(dir / name) << "{\"a";
  };
  TestShell shell(prepared(plant));
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(shell.data_dir()))
    names.insert(entry.path().filename().string());
  // Comparing whole sets catches a leftover as well as a file removed by mistake.
  EXPECT_EQ(names, kept);
}

}  // namespace
}  // namespace zorvan::testing
