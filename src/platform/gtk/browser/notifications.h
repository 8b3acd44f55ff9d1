// Desktop notifications through the session bus's notification service
// (org.freedesktop.Notifications), for pages and for the shell's own news
// (a finished download). A click on a notification runs its on_click, with
// the activation token the service sent along (empty when it sent none).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace zorvan {

using NotificationClick = std::function<void(const std::string& activation_token)>;

// Shows a notification; the returned handle closes it again. Without a bus
// or a service nothing is shown and closing does nothing.
class DesktopNotification {
 public:
  virtual ~DesktopNotification() = default;
  virtual void close() = 0;
};

std::shared_ptr<DesktopNotification> show_desktop_notification(const std::string& title, const std::string& body,
                                                               NotificationClick on_click);

}  // namespace zorvan
