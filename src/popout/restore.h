// Re-opening the remembered pop-outs: the restore_popouts command and the
// set-up step at launch share it.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/app.h"

namespace zorvan {

// Creates or brings forward the window of every stored pop-out with a valid
// key, in key order; done hears how many succeeded once every window is
// ready or has failed (at once when none is coming). Failures are dropped and
// the store is not written. Loop thread.
void restore_all_popouts(App& app, std::function<void(std::size_t)> done);

}  // namespace zorvan
