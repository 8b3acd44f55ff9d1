#include "popout/restore.h"

#include "popout/policy.h"
#include "popout/store.h"

namespace zorvan {

std::size_t restore_all_popouts(App& app) {
  PopoutStore store;
  {
    auto lock = lock_popout_store();
    store = load_popouts(app);
  }
  // Windows are made without the lock: from a worker they wait for the loop.
  std::size_t count = 0;
  for (const auto& [key, record] : store.items()) {
    if (!is_valid_popout_key(key)) continue;
    if (ensure_popout_window(app, key, record)) ++count;
  }
  return count;
}

}  // namespace zorvan
