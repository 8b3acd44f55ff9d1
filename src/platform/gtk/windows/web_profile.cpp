/*
 * Builds the web context that the shell's views share and hands out the settings objects they use.
 * The constructor first chooses stored or in-memory website data, creates the context on it, then
 * adds the bridge extension, downloads, permissions, cookies, the local scheme and last the pinned
 * certificate. Requests on the local scheme come back to answer_local_request, which reads the
 * same assets_ map the constructor filled.
 */
#include "platform/gtk/windows/web_profile.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "platform/app.h"
#include "platform/gtk/bridge/bridge_protocol.h"
#include "platform/gtk/browser/downloads.h"
#include "platform/gtk/browser/permissions.h"
#include "platform/gtk/windows/pinned_certificate.h"
#include "url/url.h"

namespace zorvan {

namespace {

void answer_local_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const LocalAssets*>(data);
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  bool own_host = uri != nullptr && g_strcmp0(g_uri_get_host(uri), bridge_protocol::LOCAL_HOST) == 0;
  std::optional<std::string_view> asset;
  // The path belongs to uri and is read before uri is freed; the view that comes back points into
  // assets, so it stays valid afterwards.
  if (own_host) asset = find_local_asset(assets, g_uri_get_path(uri));
  if (uri != nullptr) g_uri_unref(uri);
  // The constructor stores "/index.html", which answers any path on the own host, so this branch
  // is reached by another host or an address that doesn't parse.
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The assets live as long as the profile, which outlives every request.
  GBytes* bytes = g_bytes_new_static(asset->data(), asset->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->size()), "text/html");
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The origins whose documents the access policy can admit: the site's, as a
// document reports it, and the shell's own.
GVariant* bridge_init_data(const Config& config) {
  auto site = url::parse(config.site_origin);
  // A site address that doesn't parse is passed on as written. The variant copies both strings, so
  // origin may go out of scope on return.
  std::string origin = site ? site->origin() : config.site_origin;
  const char* origins[] = {origin.c_str(), bridge_protocol::LOCAL_ORIGIN};
  return g_variant_new("(@as)", g_variant_new_strv(origins, 2));
}

}  // namespace

WebProfile::WebProfile(const Config& config, const std::optional<std::filesystem::path>& data_dir,
                       const std::filesystem::path& extensions_dir) {
  assets_.emplace("/index.html", config.fallback_page);
  access_ = config.access;

  WebKitWebsiteDataManager* data = nullptr;
  if (data_dir) {
    auto base = (*data_dir / PROFILE_FOLDER).string();
    auto cache = (*data_dir / PROFILE_FOLDER / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  context_ = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the data manager.
  g_object_unref(data);

  // Before anything loads, so that every web process gets the bridge, told
  // which documents may call.
  webkit_web_context_set_web_extensions_directory(context_, extensions_dir.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context_, bridge_init_data(config));
  attach_context_downloads(context_);
  attach_context_permissions(context_);

  // Same condition as above: without a data directory, cookies stay in memory like the other
  // website data.
  if (data_dir) {
    auto cookies = (*data_dir / PROFILE_FOLDER / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context_), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }

  // The handler gets the address of assets_ itself, one reason the profile can't be copied.
  webkit_web_context_register_uri_scheme(context_, bridge_protocol::LOCAL_SCHEME, answer_local_request, &assets_,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, bridge_protocol::LOCAL_SCHEME);
  webkit_security_manager_register_uri_scheme_as_local(security, bridge_protocol::LOCAL_SCHEME);

  // Test builds trust one certificate, for the test hosts only.
  if (!config.trusted_cert_pem.empty()) {
    GTlsCertificate* cert = g_tls_certificate_new_from_pem(config.trusted_cert_pem.c_str(), -1, nullptr);
    // Text that can't be read as a certificate gives null, and the profile then comes up without a
    // pin.
    if (cert != nullptr) {
      pin_certificate(context_, cert, config.trusted_hosts);
      g_object_unref(cert);
    }
  }
}

WebProfile::~WebProfile() {
  // Each entry holds the one reference webkit_settings_new returned.
  for (auto& [agent, settings] : settings_) g_object_unref(settings);
  if (context_ != nullptr) g_object_unref(context_);
}

bool WebProfile::admits_window(std::string_view label) const {
  return std::ranges::any_of(access_.grants, [&](const Grant& g) { return label_matches(g.window_pattern, label); });
}

// related_view_for compares settings by pointer, so two views share a web process only if the same
// agent text yields the same object. The map keeps ownership; callers get a borrowed pointer.
WebKitSettings* WebProfile::settings_for(std::string_view user_agent) {
  if (auto it = settings_.find(user_agent); it != settings_.end()) return it->second;
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_user_agent(settings, std::string(user_agent).c_str());
  settings_.emplace(std::string(user_agent), settings);
  return settings;
}

}  // namespace zorvan
