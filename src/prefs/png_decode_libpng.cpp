// PNG decoding with libpng's simplified reader.
#include <png.h>

#include "prefs/icon.h"

namespace zorvan {

namespace {

// Far beyond any icon; keeps a malformed header from asking for gigabytes.
constexpr png_uint_32 MAX_IMAGE_SIDE = 8192;

}  // namespace

Result<RgbaImage> decode_png(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    std::string message = image.message;
    png_image_free(&image);
    return fail("PNG: " + message);
  }
  if (image.width == 0 || image.height == 0 || image.width > MAX_IMAGE_SIDE || image.height > MAX_IMAGE_SIDE) {
    png_image_free(&image);
    return fail("PNG: unsupported image size");
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
    std::string message = image.message;
    png_image_free(&image);
    return fail("PNG: " + message);
  }
  // finish_read releases the decoder's memory itself on both outcomes.
  return out;
}

}  // namespace zorvan
