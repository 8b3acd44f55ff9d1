// The part of libpng's simplified writing interface that the tests use to
// make PNG fixtures, for builds without libpng: 8-bit grey, grey + alpha, RGB
// and RGBA images, written with stored (uncompressed) deflate blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using png_uint_32 = std::uint32_t;
using png_int_32 = std::int32_t;
using png_alloc_size_t = std::size_t;

inline constexpr png_uint_32 PNG_IMAGE_VERSION = 1;
inline constexpr png_uint_32 PNG_FORMAT_FLAG_ALPHA = 0x01;
inline constexpr png_uint_32 PNG_FORMAT_FLAG_COLOR = 0x02;
inline constexpr png_uint_32 PNG_FORMAT_GRAY = 0;
inline constexpr png_uint_32 PNG_FORMAT_GA = PNG_FORMAT_FLAG_ALPHA;
inline constexpr png_uint_32 PNG_FORMAT_RGB = PNG_FORMAT_FLAG_COLOR;
inline constexpr png_uint_32 PNG_FORMAT_RGBA = PNG_FORMAT_FLAG_COLOR | PNG_FORMAT_FLAG_ALPHA;

struct png_image {
  void* opaque = nullptr;
  png_uint_32 version = 0;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  png_uint_32 format = 0;
  png_uint_32 flags = 0;
  png_uint_32 colormap_entries = 0;
  png_uint_32 warning_or_error = 0;
  char message[64] = {};
};
using png_imagep = png_image*;

namespace png_shim {

// Bitwise CRC-32 with the reflected polynomial. Inverting on entry and on exit lets a call
// continue from an earlier result passed as crc; the default 0 starts a fresh one.
inline std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
    // is applied only when the bit shifted out was 1.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Most significant byte first, the order PNG uses for its integers and zlib for its checksum.
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length counts the data alone, while the CRC covers type and data; hence start is taken after
// the length is written.
inline void chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, crc32(out.data() + start, out.size() - start));
}

// Rows must be tightly packed, top row first: each is read at y * row, whatever stride the caller
// passes.
inline std::vector<std::uint8_t> encode(const png_image& image, const std::uint8_t* pixels) {
  const std::size_t channels =
      ((image.format & PNG_FORMAT_FLAG_COLOR) ? 3 : 1) + (image.format & PNG_FORMAT_FLAG_ALPHA);
  const std::size_t row = image.width * channels;
  std::vector<std::uint8_t> raw;  // each row: filter type 0, then the samples
  for (std::size_t y = 0; y < image.height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), pixels + y * row, pixels + (y + 1) * row);
  }
  std::vector<std::uint8_t> z{0x78, 0x01};
  std::size_t at = 0;
  do {
    // A stored block's length field has 16 bits, so 70000 raw bytes become blocks of 65535 and
    // 4465.
    const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
    // The low bit marks the last block; the zero bits above it mean "stored".
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.push_back(static_cast<std::uint8_t>(n));
    z.push_back(static_cast<std::uint8_t>(n >> 8));
    // The length is followed by its complement, both low byte first: 4465 (0x1171) gives 71 11 8E
    // EE.
    z.push_back(static_cast<std::uint8_t>(~n));
    z.push_back(static_cast<std::uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < raw.size());
  // Adler-32 of the uncompressed bytes, filter bytes included; the modulus keeps each half within
  // 16 bits.
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, (b << 16) | a);

  static constexpr std::array<std::uint8_t, 4> colour_types{0, 4, 2, 6};  // by format flags
  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  put32(header, image.width);
  put32(header, image.height);
  // Bit depth 8, the colour type (RGBA, flags 3, gives 6), then default compression and filtering,
  // no interlacing.
  header.insert(header.end(), {8, colour_types[image.format & 3], 0, 0, 0});
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

}  // namespace png_shim

// Writes the image; with memory null, only answers the size needed.
inline int png_image_write_to_memory(png_imagep image, void* memory, png_alloc_size_t* memory_bytes,
                                     int /*convert_to_8_bit*/, const void* buffer, png_int_32 /*row_stride*/,
                                     const void* /*colormap*/) {
  // The format limit also keeps other flag bits from reaching encode, which looks at the lowest
  // two only.
  if (image == nullptr || memory_bytes == nullptr || buffer == nullptr || image->width == 0 || image->height == 0 ||
      image->format > PNG_FORMAT_RGBA) {
    return 0;
  }
  const auto png = png_shim::encode(*image, static_cast<const std::uint8_t*>(buffer));
  if (memory != nullptr) {
    // On a buffer too small, memory_bytes keeps the caller's value.
    if (*memory_bytes < png.size()) return 0;
    std::memcpy(memory, png.data(), png.size());
  }
  *memory_bytes = png.size();
  return 1;
}
