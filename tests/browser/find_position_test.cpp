// What the find bar says as the trader types and steps through the matches.
#include "browser/find_position.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvan {
namespace {

// Each row replays its steps on a fresh FindPosition and compares the words after the last step;
// the shorter rows cover the texts in between. With three matches, previous from "1 of 3" gives "3
// of 3", a second previous gives "2 of 3", and next returns to "3 of 3".
TEST(FindPosition, CountsTheCurrentMatchAndWrapsBothWays) {
  enum class Step { found3, found1, not_found, next, previous, clear };
  struct Case {
    std::vector<Step> steps;
    std::string says;
  };
  const Case cases[] = {
      {{}, ""},
      {{Step::found3}, "1 of 3"},
      {{Step::found3, Step::next}, "2 of 3"},
      {{Step::found3, Step::next, Step::next}, "3 of 3"},
      {{Step::found3, Step::next, Step::next, Step::next}, "1 of 3"},
      {{Step::found3, Step::previous}, "3 of 3"},
      {{Step::found3, Step::previous, Step::previous, Step::next}, "3 of 3"},
      {{Step::found1, Step::next, Step::previous}, "1 of 1"},
      {{Step::found3, Step::next, Step::found1}, "1 of 1"},
      {{Step::found3, Step::not_found}, "Not found"},
      {{Step::not_found, Step::next, Step::previous}, "Not found"},
      {{Step::found3, Step::next, Step::clear}, ""},
  };
  for (const auto& c : cases) {
    FindPosition position;
    for (Step step : c.steps) {
      switch (step) {
        case Step::found3:
          position.found(3);
          break;
        case Step::found1:
          position.found(1);
          break;
        case Step::not_found:
          position.not_found();
          break;
        // Stepping must be harmless where there is nowhere to go: a single match stays "1 of 1",
        // and after not_found the words stay "Not found".
        case Step::next:
          position.next();
          break;
        case Step::previous:
          position.previous();
          break;
        case Step::clear:
          position.clear();
          break;
      }
    }
    // Rows of equal length share a step count, so the expected words tell them apart.
    EXPECT_EQ(position.words(), c.says) << "after " << c.steps.size() << " steps";
  }
}

}  // namespace
}  // namespace zorvan
