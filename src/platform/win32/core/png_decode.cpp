// PNG decoding with the Windows Imaging Component: only the PNG decoder is
// asked, so other formats are refused, and the frame is converted to
// straight (not premultiplied) 8-bit RGBA.
#include <windows.h>
// After windows.h, which it relies on.
#include <wincodec.h>

#include "platform/win32/core/com.h"
#include "platform/win32/core/text.h"
#include "prefs/icon.h"

namespace zorvan {

namespace {

// Far beyond any icon; keeps a malformed header from asking for gigabytes.
constexpr UINT MAX_IMAGE_SIDE = 8192;

std::unexpected<std::string> png_error(HRESULT hr) {
  return fail("PNG: " + win32::error_text(static_cast<unsigned long>(hr)));
}

}  // namespace

Result<RgbaImage> decode_png(std::span<const std::uint8_t> png) {
  if (png.empty() || png.size() > 0x7FFFFFFF) return fail("PNG: no image data");
  win32::ComScope com;
  if (!com.usable()) return fail("PNG: COM is not available on this thread");
  using win32::ComPtr;
  ComPtr<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory.put()));
  if (FAILED(hr)) return png_error(hr);
  ComPtr<IWICStream> stream;
  if (hr = factory->CreateStream(stream.put()); FAILED(hr)) return png_error(hr);
  // The stream only reads the bytes; WIC's signature takes a non-const pointer.
  if (hr = stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size())); FAILED(hr)) {
    return png_error(hr);
  }
  ComPtr<IWICBitmapDecoder> decoder;
  if (hr = factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.put()); FAILED(hr)) return png_error(hr);
  if (hr = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand); FAILED(hr)) return png_error(hr);
  ComPtr<IWICBitmapFrameDecode> frame;
  if (hr = decoder->GetFrame(0, frame.put()); FAILED(hr)) return png_error(hr);
  UINT width = 0, height = 0;
  if (hr = frame->GetSize(&width, &height); FAILED(hr)) return png_error(hr);
  if (width == 0 || height == 0 || width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE) {
    return fail("PNG: unsupported image size");
  }
  ComPtr<IWICBitmapSource> rgba;
  if (hr = WICConvertBitmapSource(GUID_WICPixelFormat32bppRGBA, frame.get(), rgba.put()); FAILED(hr)) {
    return png_error(hr);
  }
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.rgba.resize(std::size_t{width} * height * 4);
  // Every row is decoded here, so a truncated file fails now rather than
  // leaving rows of zeros behind.
  if (hr = rgba->CopyPixels(nullptr, width * 4, static_cast<UINT>(out.rgba.size()), out.rgba.data()); FAILED(hr)) {
    return png_error(hr);
  }
  return out;
}

}  // namespace zorvan
