// Re-opening the remembered pop-outs: the restore_popouts command and the
// set-up step at launch share it.
#pragma once

#include <cstddef>

#include "platform/app.h"

namespace zorvan {

// Creates or brings forward the window of every stored pop-out with a valid
// key, in key order, and answers how many succeeded. Failures are dropped and
// the store is not written.
std::size_t restore_all_popouts(App& app);

}  // namespace zorvan
