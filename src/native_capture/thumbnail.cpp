/*
 * Turns a captured image into a JPEG data URL for share previews. When a non-zero max width is
 * smaller than the image, the image is first shrunk by nearest-neighbour sampling. The target box
 * is that width and the height scaled_height gives for it, fitted by fit_within. The JPEG is then
 * base64-encoded after the fixed prefix. An encoder failure comes back as the French sentence
 * followed by the encoder's own message.
 */
#include "native_capture/thumbnail.hpp"

#include <string_view>

#include "base/base64.hpp"
#include "native_capture/image.hpp"

namespace native_capture {
namespace {

constexpr int kThumbnailQuality = 45;
constexpr std::string_view kDataUrlPrefix = "data:image/jpeg;base64,";
constexpr std::string_view kEncodeFailed = "Impossible d’encoder l’image de partage : ";

}  // namespace

std::expected<std::string, std::string> encode_share_thumbnail(const platform::ImageView& image,
                                                               std::optional<std::uint32_t> max_width) {
  platform::ImageView source = image;
  platform::Image resized;
  if (max_width && *max_width != 0 && *max_width < image.width) {
    std::uint32_t box_height = scaled_height(image.width, image.height, *max_width);
    ImageSize size = fit_within({image.width, image.height}, {*max_width, box_height});
    resized = resize_nearest(image, size);
    // source now refers to resized, which is declared outside the if so that it outlives the
    // encode below.
    source = resized;
  }
  auto jpeg = encode_jpeg(source, kThumbnailQuality);
  if (!jpeg) return std::unexpected(std::string(kEncodeFailed) + jpeg.error());
  std::string out(kDataUrlPrefix);
  std::string encoded;
  base::base64_encode_into(*jpeg, encoded);
  out += encoded;
  return out;
}

}  // namespace native_capture
