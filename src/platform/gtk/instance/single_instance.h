// One running shell per identifier and user, whatever the state of the
// session bus. The first launch takes a per-user lock that it keeps for its
// whole life and takes later launches' command lines on two channels: its
// name on the session bus, in GApplication's manner, and a Unix socket of its
// own beside the lock. A later launch finds the lock taken, sends its command
// line over the bus when the name is there, else over the socket, and steps
// aside. A launch that finds the lock free still steps aside for a shell
// that owns the name, since that one may have had no folder for a lock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/services.h"

typedef struct _GVariant GVariant;

namespace zorvan {

class LocalInstanceChannel;
class SessionBusClaim;

class GAppSingleInstance final : public SingleInstanceService {
 public:
  // on_hand_over runs on the loop thread for each later launch, with the
  // startup-notification id that launch carried (empty when none).
  using HandOverFn = std::function<void(HandOver, std::string activation_token)>;

  // wait: how long a later launch waits for the running instance to take
  // its command line; after that the hand-over is given up. bus_retry: how
  // often the running instance tries to reach a session bus it has lost.
  explicit GAppSingleInstance(HandOverFn on_hand_over, std::chrono::milliseconds wait = std::chrono::seconds(10),
                              std::chrono::milliseconds bus_retry = std::chrono::seconds(1));
  ~GAppSingleInstance() override;
  GAppSingleInstance(const GAppSingleInstance&) = delete;
  GAppSingleInstance& operator=(const GAppSingleInstance&) = delete;

  // A lock and a socket live in each folder of instance_dirs(identifier)
  // that can be used; the launch that holds every one of them runs, unless a
  // shell that could use none of them owns the name on the bus: that one
  // runs, and takes this launch's command line. Where no folder can be used,
  // the bus alone decides, and without a reachable bus the claim fails (no
  // second shell is started on a guess).
  Result<Role> claim(std::string_view identifier, const std::vector<std::string>& argv,
                     const std::string& cwd) override;

  // The D-Bus object path GApplication uses for identifier.
  static std::string object_path(std::string_view identifier);
  // The platform data a launch sends: its working directory and, when set in
  // its environment, its startup-notification ids.
  static GVariant* platform_data(const std::string& cwd);
  // The startup-notification id in platform data; empty when there is none.
  static std::string activation_token(GVariant* platform_data);

 private:
  // What became of a command line sent over the bus: the name's owner took
  // it; nobody took it (no bus, no owner, or an owner that went away or
  // refused it); or the owner was there and did not answer before the deadline.
  enum class BusSent { delivered, no_owner, no_answer };
  // Sends argv and cwd to the name's owner on the bus at address.
  static BusSent send_over_bus(const std::string& address, const std::string& id, const std::vector<std::string>& argv,
                               const std::string& cwd, std::chrono::steady_clock::time_point deadline);

  HandOverFn on_hand_over_;
  std::chrono::milliseconds wait_;
  std::chrono::milliseconds bus_retry_;
  std::vector<std::unique_ptr<LocalInstanceChannel>> channels_;
  std::unique_ptr<SessionBusClaim> bus_;
};

}  // namespace zorvan
