/*
 * Turns RGBA icon pixels into the bytes of a PNG file held in memory. centred_on_square pads a
 * non-square image onto a transparent square, so the result can be filed under a square icon size.
 * encode_png hands the rows to libpng and collects its output into a string through a write
 * callback instead of a file. Both first check that the pixel buffer matches the stated size, so
 * no row is read past the end of the buffer.
 */
#include "platform/desktop/png_image.hpp"

#include <png.h>

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// The buffer must hold exactly four bytes per pixel. The product is taken in size_t so that width
// times height does not wrap in 32 bits, and a zero width or height fails.
bool well_formed(const IconPixels& image) {
  return image.width > 0 && image.height > 0 &&
         image.rgba.size() == std::size_t{image.width} * image.height * 4;
}

// This is libpng's write callback. The io pointer is the string registered in encode_png, so each
// chunk libpng emits is appended to it.
void append_to(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// Output goes to memory, so a flush has nothing to do.
void flush_nothing(png_structp) {}

}  // namespace

IconPixels centred_on_square(const IconPixels& image) {
  // Malformed and already-square images come back unchanged.
  if (!well_formed(image) || image.width == image.height) return image;
  const std::uint32_t side = std::max(image.width, image.height);
  IconPixels square{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4, 0)};
  // The padding is split evenly, rounding down. A 3x1 image on a 3x3 square gets left 0 and top 1,
  // so its row lands in row 1.
  const std::uint32_t left = (side - image.width) / 2;
  const std::uint32_t top = (side - image.height) / 2;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // Each source row is copied whole into the zero-filled square; the bytes left untouched stay
    // fully transparent.
    std::memcpy(&square.rgba[(std::size_t{top + y} * side + left) * 4],
                &image.rgba[std::size_t{y} * image.width * 4], std::size_t{image.width} * 4);
  }
  return square;
}

std::optional<std::string> encode_png(const IconPixels& image) {
  if (!well_formed(image)) return std::nullopt;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  std::string file;
  // The row pointers point into image.rgba, so the image must outlive the write.
  std::vector<png_bytep> rows(image.height);
  // libpng reports its errors by jumping back here; nothing with a destructor
  // is created between the two.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::nullopt;
  }
  png_set_write_fn(png, &file, append_to, flush_nothing);
  // 8 bits per channel in RGBA, matching the four bytes per pixel that well_formed required.
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    rows[y] = const_cast<png_bytep>(&image.rgba[std::size_t{y} * image.width * 4]);
  }
  png_set_rows(png, info, rows.data());
  // Writes the whole file through append_to. On a libpng error, control returns to the setjmp
  // check above instead.
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return file;
}

}  // namespace platform
