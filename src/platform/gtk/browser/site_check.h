// While some window waits on the shell's page for the exchange, the shell
// checks every few seconds whether the exchange's host takes a connection:
// one connection attempt, no request, shared by every waiting window. Each
// watcher hears every result, and tells from it whether to load its page.
#pragma once

#include <functional>

namespace zorvan {

// Starts telling `who` each check's result (true: the host took the
// connection); replaces an earlier watch of the same `who`.
void watch_site(const void* who, std::function<void(bool answered)> on_result);

// Stops telling `who`; checks end once nobody watches. Safe to call from
// on_result and for a `who` that does not watch.
void unwatch_site(const void* who);

}  // namespace zorvan
