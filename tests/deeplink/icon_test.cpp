/*
 * Checks how the app icon is decoded, chosen, saved and put on the main window. The decoder tests
 * make their own PNGs in memory, and the later tests use the same decoder to get the pixels that a
 * window's icon should hold. The shell tests run a TestShell on the in-memory backend, note the
 * log size as a mark, act, and then compare the requests logged since. Saves are queued, so a test
 * calls finish_data_file_saves() before it looks at prefs.json or at the outcome of a failed save.
 */
#include "prefs/icon.h"

#include <png.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "data_file_saves.h"
#include "json_file.h"
#include "prefs/prefs.h"
#include "resources.h"
#include "test_shell.h"

namespace zorvan::testing {
namespace {

// Encodes pixels of the given libpng format, to feed the decoder other layouts.
std::vector<std::uint8_t> encode_png(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                     const std::vector<std::uint8_t>& pixels) {
  // libpng's simplified API wants the structure zeroed and its version set before any call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  png_alloc_size_t size = 0;
  // With no buffer this call just reports the size needed. The second call writes, and sets size
  // to the bytes really used, so the vector is cut to that afterwards. A row stride of 0 means
  // rows without padding.
  EXPECT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr), 0);
  std::vector<std::uint8_t> out(size);
  EXPECT_NE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr), 0);
  out.resize(size);
  return out;
}

// A failed decode is recorded and yields an empty 0 by 0 image, so the caller goes on. The error
// text is read just when the expectation fails, as a result holding a value has no error.
RgbaImage decoded(std::span<const std::uint8_t> png) {
  auto image = decode_png(png);
  EXPECT_TRUE(image) << image.error();
  return image.value_or(RgbaImage{});
}

std::uint8_t alpha_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  // The index is widened before multiplying, and at() throws past the end. In a 512 by 512 image,
  // (511, 511) gives (511 * 512 + 511) * 4 + 3 = 1048575, the last byte.
  return image.rgba.at((std::size_t{y} * image.width + x) * 4 + 3);
}

TEST(DecodePng, GivesRgbaRowsForEveryLayout) {
  // The first pixel is fully transparent yet has colour, and the second is half transparent. Both
  // must come back unchanged, so colour may not be multiplied by alpha or cleared.
  const std::vector<std::uint8_t> rgba{1, 2, 3, 0, 250, 251, 252, 128, 9, 8, 7, 255, 0, 0, 0, 255};
  RgbaImage same = decoded(encode_png(2, 2, PNG_FORMAT_RGBA, rgba));
  EXPECT_EQ(same.width, 2u);
  EXPECT_EQ(same.height, 2u);
  EXPECT_EQ(same.rgba, rgba);

  // A grey sample is repeated in red, green and blue, and alpha is filled with 255: 128 becomes
  // 128, 128, 128, 255.
  RgbaImage grey = decoded(encode_png(3, 1, PNG_FORMAT_GRAY, {0, 128, 255}));
  EXPECT_EQ(grey.rgba, (std::vector<std::uint8_t>{0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}));
}

TEST(DecodePng, RefusesWhatIsNotAWholePng) {
  auto png = encode_png(2, 2, PNG_FORMAT_RGBA, std::vector<std::uint8_t>(16, 7));
  std::vector<std::uint8_t> garbage{'n', 'o', 't', ' ', 'p', 'n', 'g'};
  EXPECT_FALSE(decode_png({}));
  EXPECT_FALSE(decode_png(garbage));
  // The first half still starts with a valid PNG signature, so checking the signature alone would
  // not refuse it.
  EXPECT_FALSE(decode_png(std::span(png).first(png.size() / 2)));
}

TEST(IconVariants, AreTransparentCornersAroundAnOpaqueTileAndDiffer) {
  RgbaImage light = decoded(resources::icon_light_png());
  RgbaImage dark = decoded(resources::icon_dark_png());
  for (const RgbaImage* image : {&light, &dark}) {
    ASSERT_EQ(image->width, 512u);
    ASSERT_EQ(image->height, 512u);
    for (auto [x, y] : {std::pair{0u, 0u}, {511u, 0u}, {0u, 511u}, {511u, 511u}}) EXPECT_EQ(alpha_at(*image, x, y), 0);
    EXPECT_EQ(alpha_at(*image, 256, 256), 255);
  }
  EXPECT_NE(light.rgba, dark.rgba);
}

TEST(AppIcon, SetDarkSavesAppliesToTheMainWindowOnlyAndIsReadBack) {
  TestShell shell;
  shell.open_other_window("popout-chart");
  EXPECT_EQ(get_app_icon(shell.app()), "light");
  // Taken after the pop-out is opened, so start-up and window creation stay out of the comparison.
  std::size_t mark = shell.backend().log_size();

  EXPECT_EQ(set_app_icon(shell.app(), "dark"), "dark");

  finish_data_file_saves();
  EXPECT_EQ(read_file(shell.data_dir() / "prefs.json"), R"({"appIcon":"dark"})");
  // The whole list is compared: a request for the pop-out, or a second one for main, would fail
  // here.
  EXPECT_EQ(shell.requests(mark), std::vector<std::string>{"set_icon main"});
  EXPECT_EQ(shell.backend().window("main")->icon->rgba, decoded(resources::icon_dark_png()).rgba);
  EXPECT_FALSE(shell.backend().window("popout-chart")->icon);
  EXPECT_EQ(get_app_icon(shell.app()), "dark");

  // "light" puts the compiled-in light image on, not the default icon.
  EXPECT_EQ(set_app_icon(shell.app(), "light"), "light");
  EXPECT_EQ(shell.backend().window("main")->icon->rgba, decoded(resources::icon_light_png()).rgba);
  EXPECT_EQ(get_app_icon(shell.app()), "light");
}

TEST(AppIcon, AnythingButExactlyLightOrDarkIsRefusedAndChangesNothing) {
  TestShell shell;
  // The extra key makes any rewrite of the file visible, even one that keeps the icon.
  const std::string saved = R"({"appIcon":"dark","theme":"x"})";
  std::filesystem::create_directories(shell.data_dir());
  std::ofstream(shell.data_dir() / "prefs.json", std::ios::binary) << saved;
  std::size_t mark = shell.backend().log_size();
  // The length of 5 keeps the NUL inside the string. Compared as a C string it would pass for
  // "dark".
  for (const std::string& variant :
       std::vector<std::string>{"Dark", "LIGHT", " dark", "dark ", "", {"dark\0", 5}, "auto"}) {
    auto answer = set_app_icon(shell.app(), variant);
    ASSERT_FALSE(answer) << variant;
    EXPECT_EQ(answer.error(), "variant must be light or dark");
  }
  EXPECT_TRUE(shell.requests(mark).empty());
  finish_data_file_saves();
  EXPECT_EQ(read_file(shell.data_dir() / "prefs.json"), saved);
}

TEST(AppIcon, StillAnswersAndAppliesWhenTheSaveFails) {
  // A regular file takes the place of the data directory, so nothing can be saved below it. The
  // other option set has no data directory at all.
  ShellOptions unwritable = prepared([](const auto& dir) { std::ofstream(dir) << "a file, not a directory"; });
  for (const ShellOptions& options : {unwritable, without_data_dir()}) {
    TestShell shell(options);
    std::size_t mark = shell.backend().log_size();
    EXPECT_EQ(set_app_icon(shell.app(), "dark"), "dark");
    EXPECT_EQ(shell.requests(mark), std::vector<std::string>{"set_icon main"});
    // Once the save has failed (until then a read sees the pending save).
    finish_data_file_saves();
    EXPECT_EQ(get_app_icon(shell.app()), "light");
  }
}

TEST(AppIcon, WithoutAMainWindowTheVariantIsStillSavedAndAnswered) {
  TestShell shell;
  shell.open_other_window("popout-chart");
  shell.backend().user_close("main");
  std::size_t mark = shell.backend().log_size();
  EXPECT_EQ(set_app_icon(shell.app(), "dark"), "dark");
  // No request at all means that the pop-out does not get the icon in place of the missing main
  // window.
  EXPECT_TRUE(shell.requests(mark).empty());
  EXPECT_EQ(get_app_icon(shell.app()), "dark");
}

TEST(AppIcon, ARefusedIconIsIgnored) {
  TestShell shell;
  shell.backend().fail("set_icon", "main");
  EXPECT_EQ(set_app_icon(shell.app(), "dark"), "dark");
  EXPECT_EQ(get_app_icon(shell.app()), "dark");
}

TEST(LaunchIcon, ASavedDarkIsOnTheMainWindowBeforeAnythingElseAndLightAppliesNothing) {
  auto saved = [](std::string content) {
    // content is captured by copy because this runs later, inside the TestShell constructor, when
    // the outer call has returned.
    return prepared([content](const std::filesystem::path& dir) {
      std::filesystem::create_directories(dir);
      std::ofstream(dir / "prefs.json", std::ios::binary) << content;
    });
  };
  TestShell dark(saved(R"({"appIcon":"dark"})"));
  auto requests = dark.requests();
  // Skips the claim and the creation of main, which have to come first. The creation is matched by
  // prefix since its line goes on with the address.
  auto first_after_main = std::find_if(requests.begin(), requests.end(), [](const std::string& r) {
    return r != "claim" && !r.starts_with("create main");
  });
  ASSERT_NE(first_after_main, requests.end());
  EXPECT_EQ(*first_after_main, "set_icon main");
  EXPECT_EQ(dark.backend().window("main")->icon->rgba, decoded(resources::icon_dark_png()).rgba);

  // A saved "light" and no preferences file are treated alike: the window keeps the icon it was
  // created with.
  for (const ShellOptions& options : {saved(R"({"appIcon":"light"})"), ShellOptions{}}) {
    TestShell light(options);
    auto made = light.requests();
    EXPECT_EQ(std::count(made.begin(), made.end(), "set_icon main"), 0);
  }
}

}  // namespace
}  // namespace zorvan::testing
