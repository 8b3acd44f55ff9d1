// One running shell per identifier, through GApplication on the session bus.
// The first launch owns the bus name and receives later launches' command
// lines; a later launch sends its own there and steps aside.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/services.h"

typedef struct _GApplication GApplication;
typedef struct _GVariant GVariant;
typedef struct _GDBusConnection GDBusConnection;

namespace zorvan {

class GAppSingleInstance final : public SingleInstanceService {
 public:
  // on_hand_over runs on the loop thread for each later launch, with the
  // startup-notification id that launch carried (empty when none).
  using HandOverFn = std::function<void(HandOver, std::string activation_token)>;

  // wait: how long a later launch waits for the running instance to take
  // its command line; after that the hand-over is given up.
  explicit GAppSingleInstance(HandOverFn on_hand_over, std::chrono::milliseconds wait = std::chrono::seconds(10));
  ~GAppSingleInstance() override;
  GAppSingleInstance(const GAppSingleInstance&) = delete;
  GAppSingleInstance& operator=(const GAppSingleInstance&) = delete;

  // Without a reachable session bus the launch runs on its own as primary.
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
  static int on_command_line(GApplication* app, void* command_line, void* self);
  bool name_has_owner(GDBusConnection* bus, const std::string& id) const;
  void send_command_line(GDBusConnection* bus, const std::string& id, const std::vector<std::string>& argv,
                         const std::string& cwd) const;

  HandOverFn on_hand_over_;
  std::chrono::milliseconds wait_;
  GApplication* app_ = nullptr;
};

}  // namespace zorvan
