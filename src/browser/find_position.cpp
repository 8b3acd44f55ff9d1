/*
 * Keeps a 1-based place among a search's matches, wrapping at both ends, and words it for display.
 */
#include "browser/find_position.h"

namespace zorvan {

void FindPosition::clear() { *this = FindPosition{}; }

void FindPosition::found(unsigned total) {
  searched_ = true;
  total_ = total;
  current_ = total == 0 ? 0 : 1;
}

void FindPosition::not_found() { found(0); }

void FindPosition::next() {
  if (total_ == 0) return;
  // With 12 matches, 12 is followed by 1; 3 by 4.
  current_ = current_ >= total_ ? 1 : current_ + 1;
}

void FindPosition::previous() {
  // Without matches current_ must stay 0.
  if (total_ == 0) return;
  current_ = current_ <= 1 ? total_ : current_ - 1;
}

std::string FindPosition::words() const {
  if (!searched_) return "";
  if (total_ == 0) return "Not found";
  return std::to_string(current_) + " of " + std::to_string(total_);
}

}  // namespace zorvan
