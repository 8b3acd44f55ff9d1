// Files compiled into the program; nothing here is read at run time.
#pragma once

#include <cstdint>
#include <span>

namespace zorvan::resources {

std::span<const std::uint8_t> fallback_page();     // dist/index.html, site host filled in
std::span<const std::uint8_t> icon_light_png();    // 512 x 512 RGBA, light tile
std::span<const std::uint8_t> icon_dark_png();     // 512 x 512 RGBA, dark tile
std::span<const std::uint8_t> icon_window_png();   // 32 x 32, the default window icon
std::span<const std::uint8_t> trusted_cert_pem();  // empty outside test builds

}  // namespace zorvan::resources
