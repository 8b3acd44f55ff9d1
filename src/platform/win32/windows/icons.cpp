/*
 * Converts between icon handles and RGBA pixels, four bytes each with rows from the top, and loads
 * the module's default icon as such pixels. Both directions swap red and blue, since GDI keeps a
 * pixel as blue, green, red, alpha. The caller owns an icon made here and destroys it.
 */
#include "platform/win32/windows/icons.h"

#include <cstdint>
#include <utility>

namespace zorvan {

HICON icon_from_rgba(const RgbaImage& image) {
  // The loop below writes as many bytes as rgba holds into a bitmap sized by width and height, so
  // the two must agree. The product is taken in size_t: a 32 by 32 image needs 4096 bytes.
  if (image.width == 0 || image.height == 0 || image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return nullptr;
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);  // top-down rows
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (colour == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    // The bytes 10, 20, 30, 255 (RGBA) are stored as 30, 20, 10, 255.
    out[i] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i];
    out[i + 3] = image.rgba[i + 3];
  }
  HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  // The icon holds its own copies of both bitmaps, so these go whether or not it was made.
  DeleteObject(colour);
  DeleteObject(mask);
  return icon;
}

std::optional<RgbaImage> rgba_from_icon(HICON icon) {
  ICONINFO info{};
  if (icon == nullptr || !GetIconInfo(icon, &info)) return std::nullopt;
  std::optional<RgbaImage> out;
  BITMAP bitmap{};
  if (info.hbmColor != nullptr && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap) != 0 && bitmap.bmWidth > 0 &&
      bitmap.bmHeight > 0) {
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
    bmi.bmiHeader.biWidth = bitmap.bmWidth;
    bmi.bmiHeader.biHeight = -bitmap.bmHeight;  // top-down rows
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    RgbaImage image;
    image.width = static_cast<std::uint32_t>(bitmap.bmWidth);
    image.height = static_cast<std::uint32_t>(bitmap.bmHeight);
    // Rows of 32-bit pixels need no padding, so width * height * 4 is exactly what GetDIBits
    // fills.
    image.rgba.resize(std::size_t{image.width} * image.height * 4);
    HDC dc = GetDC(nullptr);
    // Fewer rows than asked for count as failure, and the result stays empty.
    if (GetDIBits(dc, info.hbmColor, 0, image.height, image.rgba.data(), &bmi, DIB_RGB_COLORS) ==
        static_cast<int>(image.height)) {
      for (std::size_t i = 0; i < image.rgba.size(); i += 4) std::swap(image.rgba[i], image.rgba[i + 2]);
      out = std::move(image);
    }
    ReleaseDC(nullptr, dc);
  }
  // GetIconInfo made these bitmaps for the caller, so they are deleted on every path after it; the
  // icon itself is left alone.
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return out;
}

SIZE standard_icon_size() {
  const int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
  return SIZE{cx < 1 ? 32 : cx, cy < 1 ? 32 : cy};
}

std::optional<RgbaImage> default_window_icon(HMODULE module) {
  const SIZE size = standard_icon_size();
  HICON icon =
      static_cast<HICON>(LoadImageW(module != nullptr ? module : GetModuleHandleW(nullptr),
                                    MAKEINTRESOURCEW(DEFAULT_ICON_ID), IMAGE_ICON, size.cx, size.cy, LR_DEFAULTCOLOR));
  if (icon == nullptr) return std::nullopt;
  auto out = rgba_from_icon(icon);
  // Loaded without LR_SHARED, the icon belongs to this function; the pixels are already copied
  // out.
  DestroyIcon(icon);
  return out;
}

}  // namespace zorvan
