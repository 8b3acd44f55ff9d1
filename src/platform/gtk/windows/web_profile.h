// The one browser profile that every web view of the shell shares: a web
// context whose website data and cookies live under the per-application data
// directory, the shell's own scheme for built-in content, the pinned test
// certificate, the command bridge's web-process extension, and one settings
// object per user-agent text.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "platform/gtk/windows/local_content.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;

namespace zorvan {

class WebProfile {
 public:
  // The folder in data_dir that holds the website data.
  static constexpr char PROFILE_FOLDER[] = "webview";

  // data_dir: website data goes to its PROFILE_FOLDER; none keeps it in
  // memory only.
  // extensions_dir: the folder holding the bridge's web-process extension.
  WebProfile(const Config& config, const std::optional<std::filesystem::path>& data_dir,
             const std::filesystem::path& extensions_dir);
  ~WebProfile();
  WebProfile(const WebProfile&) = delete;
  WebProfile& operator=(const WebProfile&) = delete;

  WebKitWebContext* context() const { return context_; }
  // True when the access policy admits pages of the window with that label.
  bool admits_window(std::string_view label) const;
  // Shared by every web view with the same user agent.
  WebKitSettings* settings_for(std::string_view user_agent);

 private:
  LocalAssets assets_;
  AccessPolicy access_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, WebKitSettings*, std::less<>> settings_;
};

}  // namespace zorvan
