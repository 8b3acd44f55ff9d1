// The running shell's name on the session bus, kept across the bus going
// away: the shell holds the name on a connection of its own that never ends
// the process when it closes, and when the bus is gone it keeps trying to
// reach it again and takes the name back once it is there. Later launches
// find the name and send their command lines to it, as GApplication does.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/types.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;

namespace zorvan {

class SessionBusClaim {
 public:
  using Deliver = std::function<void(HandOver, std::string activation_token)>;

  // address: the session bus's address; retry: how often to try it again
  // while it cannot be reached.
  SessionBusClaim(std::string identifier, std::string address, Deliver deliver, std::chrono::milliseconds retry);
  ~SessionBusClaim();
  SessionBusClaim(const SessionBusClaim&) = delete;
  SessionBusClaim& operator=(const SessionBusClaim&) = delete;

  enum class Started { owner, taken, no_bus };
  // Connects now, waiting for the bus, and asks for the name: owner when this
  // process has it now; taken when another has it (with queue, this one gets
  // it when that one lets go; without, this claim gives up the bus). Without
  // a bus, or after losing it, keeps trying from the thread-default main
  // context and asks for the name, queued, whenever it gets through.
  Started start(bool queue);
  // True while connected to the bus (the name may still be queued behind
  // another owner).
  bool connected() const { return bus_ != nullptr; }

 private:
  friend struct BusClaimAccess;
  // A connection attempt under way; it outlives the claim if need be.
  struct Attempt {
    SessionBusClaim* self;
    GCancellable* cancel;
  };
  void attach(GDBusConnection* bus);
  void detach();
  void request_name_queued();
  void retry_later();

  std::string identifier_;
  std::string address_;
  Deliver deliver_;
  std::chrono::milliseconds retry_;
  GDBusConnection* bus_ = nullptr;
  GDBusConnection* shared_ = nullptr;
  unsigned closed_handler_ = 0;
  unsigned object_ = 0;
  unsigned retry_source_ = 0;
  Attempt* connecting_ = nullptr;
};

}  // namespace zorvan
