// Value types shared by the shell's core and every platform backend.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zorvan {

// Failures are values: an operation answers a result or an error text.
using Status = std::expected<void, std::string>;
template <class T>
using Result = std::expected<T, std::string>;

// JSON values. Objects keep their members ordered by the bytes of the names.
using Json = nlohmann::json;

inline Status ok() { return {}; }
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, row by row
};

// Logical pixels are physical pixels divided by the window's scale factor.
struct LogicalPoint {
  double x = 0;
  double y = 0;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Everything a new window is created with. Sizes and the position are logical.
struct WindowOptions {
  std::string label;
  std::string url;
  std::string title;
  std::string user_agent;
  LogicalSize size{800, 600};            // content area
  LogicalSize min_size{0, 0};            // smallest content area
  std::optional<LogicalPoint> position;  // outer top-left corner; none: centred
  // The scale factor the position was taken at, when known: the position
  // times it is the physical corner where the window was, which tells its
  // monitor apart where monitors of different scales share logical places.
  std::optional<double> position_scale;
  bool resizable = true;
  bool always_on_top = false;
  std::optional<RgbaImage> icon;  // none: the platform's default
};

enum class WindowEventKind { moved, resized, close_requested, other };

// What happened to which window.
struct WindowEvent {
  std::string label;
  WindowEventKind kind = WindowEventKind::other;
};

// One call from a page through the command bridge. The backend fills in who
// is calling from what the engine says, never from anything the page sent.
struct CommandCall {
  std::string command;
  std::string window_label;  // the window whose web view holds the calling frame
  std::string page_url;      // the calling frame's own URL
  bool local_page = false;   // the frame shows the shell's own built-in content
  // Exactly one of the three is set: named JSON arguments, a raw-bytes
  // payload, or why the arguments sent as JSON could not be read (the JSON
  // reader's words), which fails the call at its first argument.
  std::optional<Json> args;
  std::optional<std::vector<std::uint8_t>> bytes;
  std::optional<std::string> args_error;
};

// What a second launch hands to the running instance.
struct HandOver {
  std::vector<std::string> args;  // complete argument list, program path first
  std::string cwd;
};

}  // namespace zorvan
