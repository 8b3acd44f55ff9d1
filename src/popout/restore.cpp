#include "popout/restore.h"

#include <memory>
#include <utility>

#include "popout/policy.h"
#include "popout/store.h"

namespace zorvan {

void restore_all_popouts(App& app, std::function<void(std::size_t)> done) {
  PopoutStore store;
  {
    auto lock = lock_popout_store();
    store = load_popouts(app);
  }
  // Every window is asked for at once; the count is told when the last one
  // has answered. The extra share held here answers when none is coming.
  struct Tally {
    std::size_t waiting = 1;
    std::size_t made = 0;
    std::function<void(std::size_t)> done;
  };
  auto tally = std::make_shared<Tally>();
  tally->done = std::move(done);
  auto settle = [tally](bool made) {
    if (made) ++tally->made;
    if (--tally->waiting == 0 && tally->done) std::exchange(tally->done, nullptr)(tally->made);
  };
  for (const auto& [key, record] : store.items()) {
    if (!is_valid_popout_key(key)) continue;
    ++tally->waiting;
    ensure_popout_window(app, key, record, [settle](Status shown) { settle(shown.has_value()); });
  }
  settle(false);
}

}  // namespace zorvan
