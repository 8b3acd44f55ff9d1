#include "platform/gtk/desktop/desktop_entry.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <filesystem>
#include <system_error>

#include "config.h"
#include "json_file.h"
#include "platform/gtk/desktop/installed_entry.h"
#include "platform/gtk/desktop/xdg_dirs.h"

namespace zorvan {

std::string exec_argument(std::string_view argument) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string out;
  bool quote = argument.empty() || argument.find_first_of(reserved) != std::string_view::npos;
  if (quote) out += '"';
  for (char c : argument) {
    // Inside double quotes these four are written with a backslash before them.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

std::string desktop_string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// GIO reads a desktop entry only when the first word of its Exec line names a
// program that exists, and it looks before turning "%%" back into "%". So an
// executable whose path holds "%" is started through /bin/sh, which runs it
// by that path with the link.
std::string exec_line(std::string_view executable) {
  std::string line;
  if (executable.find('%') != std::string_view::npos) {
    line = "/bin/sh -c " + exec_argument("exec \"$0\" \"$@\"") + " ";
  }
  return line + exec_argument(executable) + " %u";
}

}  // namespace

std::string scheme_handler_entry(std::string_view name, std::string_view executable,
                                 const std::vector<std::string>& schemes) {
  std::string mime;
  for (const auto& scheme : schemes) mime += "x-scheme-handler/" + scheme + ";";
  std::string entry = "[Desktop Entry]\n";
  entry += "Type=Application\n";
  entry += "Name=" + desktop_string_value(name) + "\n";
  entry += "Exec=" + desktop_string_value(exec_line(executable)) + "\n";
  entry += "MimeType=" + mime + "\n";
  entry += "NoDisplay=true\n";
  entry += "Terminal=false\n";
  return entry;
}

Status DesktopSchemeRegistrar::register_schemes(std::string_view identifier, const std::vector<std::string>& schemes) {
  auto executable = executable_path();
  if (!executable) return fail("cannot find the running executable");
  const char* data_home = g_get_user_data_dir();
  if (data_home == nullptr || *data_home == '\0') return fail("no user data directory");
  std::string id = std::string(identifier) + ".desktop";
  auto file = std::filesystem::path(data_home) / "applications" / id;
  if (auto installed = installed_entry_for(system_data_dirs(), id, *executable)) {
    // The installed entry starts this executable and handles the schemes; a
    // hidden user entry of the same name, left by a run from a build folder,
    // would hide it from the menu.
    std::error_code error;
    if (is_user_scheme_entry(file, schemes)) std::filesystem::remove(file, error);
    file = *installed;
  } else {
    auto written = write_file_atomic(file, scheme_handler_entry(PRODUCT_NAME, executable->string(), schemes));
    if (!written) return written;
  }

  // Read back from the file itself, not by its id: GIO looks ids up in an
  // index of the applications folders that it refreshes only when its file
  // monitor reports a change, later and on another thread, so an entry just
  // written (above all into a folder just created) may not be in it yet. The
  // id is the file's name either way.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  if (info == nullptr) return fail("the desktop entry " + file.string() + " cannot be read back");
  Status result = ok();
  for (const auto& scheme : schemes) {
    GError* error = nullptr;
    std::string type = "x-scheme-handler/" + scheme;
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error)) {
      result =
          fail("cannot make " + id + " the handler of " + type + ": " + (error ? error->message : "unknown error"));
      g_clear_error(&error);
      break;
    }
  }
  g_object_unref(info);
  return result;
}

}  // namespace zorvan
