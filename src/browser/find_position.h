// Where a find in the page stands among the matches of its text, and how the
// find bar says it: "3 of 12", "Not found", or nothing before a search.
#pragma once

#include <string>

namespace zorvan {

class FindPosition {
 public:
  // No text to find: the bar says nothing.
  void clear();
  // A new search found total matches and stands on the first.
  void found(unsigned total);
  // A search found no match.
  void not_found();
  // The following match; after the last comes the first again.
  void next();
  // The match before; before the first comes the last.
  void previous();
  std::string words() const;

 private:
  unsigned current_ = 0;  // 1-based; 0 while nothing is found
  unsigned total_ = 0;
  bool searched_ = false;
};

}  // namespace zorvan
