/*
 * Tests the image plugin through the shared plugin fixture with a fake decoder. Raw pixels go in
 * through image|new, which checks the byte count, each byte's range and the sides; decoding goes
 * through from_bytes and from_path, which the plugin hands to the desktop's decoder, and the
 * decoder's messages come back to the page unchanged. Images live as resource ids that
 * resources|close ends, after which the id is refused and never handed out again. A fixture
 * without a decoder shows that only decoding is refused.
 */
#include <gtest/gtest.h>

#include "plugin_fixture.hpp"

namespace plugins_test {
namespace {

using fw::Json;

// Decodes "images" written as [width, height, then RGBA bytes]; reads no file.
class FakeDecoder final : public fw::ImageDecoder {
 public:
  // The first two bytes are width and height, each below 256, and the rest is the pixel data; {1,
  // 1, 9, 8, 7, 6} becomes a 1×1 image with RGBA 9, 8, 7, 6.
  fw::OpResult<fw::Icon> decode(std::span<const std::uint8_t> encoded) override {
    if (encoded.size() < 2) return std::unexpected(std::string("not an image"));
    return fw::Icon{encoded[0], encoded[1], std::vector<std::uint8_t>(encoded.begin() + 2, encoded.end())};
  }
  // Records each path and always fails, so a test can check both the message and that the path
  // reached the decoder.
  fw::OpResult<fw::Icon> load(const std::string& path) override {
    loaded.push_back(path);
    return std::unexpected("cannot open " + path);
  }
  std::vector<std::string> loaded;
};

class ImagePlugin : public PluginFixture {
 protected:
  // The fake decoder is shared, so tests can inspect what it was asked.
  void SetUp() override { build(fw::DesktopServices{decoder, fw::DirectoryEnvironment{}}); }
  std::shared_ptr<FakeDecoder> decoder = std::make_shared<FakeDecoder>();
};

TEST_F(ImagePlugin, HoldsPixelsUntilClosed) {
  const Json pixels = Json::array({255, 0, 0, 255, 0, 255, 0, 128});
  const Json rid = ok("plugin:image|new", {{"rgba", pixels}, {"width", 2}, {"height", 1}});
  ASSERT_TRUE(rid.is_number_unsigned());
  EXPECT_EQ(ok("plugin:image|size", {{"rid", rid}}), Json({{"width", 2}, {"height", 1}}));
  EXPECT_EQ(ok("plugin:image|rgba", {{"rid", rid}}), pixels);
  EXPECT_EQ(ok("plugin:resources|close", {{"rid", rid}}), Json(nullptr));
  // After close the id is invalid for any use, and a second close gets the same message.
  EXPECT_EQ(refused("plugin:image|size", {{"rid", rid}}), "resource id " + rid.dump() + " is invalid");
  EXPECT_EQ(refused("plugin:resources|close", {{"rid", rid}}), "resource id " + rid.dump() + " is invalid");
}

TEST_F(ImagePlugin, RefusesPixelsThatDoNotFillTheImage) {
  // 1 × 1 × 4 = 4 bytes are needed, and only three are given.
  EXPECT_NE(refused("plugin:image|new", {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}})
                .find("needs 4 RGBA bytes"),
            std::string::npos);
  // 256 does not fit in a byte, so the array is refused as a whole.
  EXPECT_NE(refused("plugin:image|new", {{"rgba", {1, 2, 3, 256}}, {"width", 1}, {"height", 1}})
                .find("expected a sequence of bytes"),
            std::string::npos);
  // A zero side is refused even though zero pixels would match the empty array.
  EXPECT_NE(refused("plugin:image|new", {{"rgba", Json::array()}, {"width", 0}, {"height", 1}})
                .find("invalid args `width`"),
            std::string::npos);
  // Sides whose product would overflow are refused before any allocation.
  EXPECT_NE(
      refused("plugin:image|new", {{"rgba", Json::array()}, {"width", 1LL << 40}, {"height", 1LL << 40}})
          .find("invalid args `width`"),
      std::string::npos);
}

TEST_F(ImagePlugin, DecodesThroughTheDesktopsDecoder) {
  const Json rid = ok("plugin:image|from_bytes", {{"bytes", {1, 1, 9, 8, 7, 6}}});
  EXPECT_EQ(ok("plugin:image|rgba", {{"rid", rid}}), Json::array({9, 8, 7, 6}));
  // The decoder's own message reaches the page unchanged.
  EXPECT_EQ(refused("plugin:image|from_bytes", {{"bytes", {1}}}), "not an image");
  EXPECT_EQ(refused("plugin:image|from_path", {{"path", "/nope.png"}}), "cannot open /nope.png");
  EXPECT_EQ(decoder->loaded, std::vector<std::string>{"/nope.png"});
}

// Ids are not recycled, so a stale id held by a page cannot reach a newer image.
TEST_F(ImagePlugin, ResourceIdsAreNeverReused) {
  const Json first = ok("plugin:image|new", {{"rgba", {0, 0, 0, 0}}, {"width", 1}, {"height", 1}});
  ok("plugin:resources|close", {{"rid", first}});
  const Json second = ok("plugin:image|new", {{"rgba", {0, 0, 0, 0}}, {"width", 1}, {"height", 1}});
  EXPECT_NE(first, second);
}

class ImagePluginWithoutDecoder : public PluginFixture {
 protected:
  // No desktop services at all, so there is no decoder.
  void SetUp() override { build(); }
};

TEST_F(ImagePluginWithoutDecoder, SaysDecodingIsUnavailableButTakesPixels) {
  EXPECT_NE(refused("plugin:image|from_bytes", {{"bytes", {1, 1}}}).find("no image decoder"),
            std::string::npos);
  EXPECT_TRUE(ok("plugin:image|new", {{"rgba", {0, 0, 0, 0}}, {"width", 1}, {"height", 1}}).is_number());
}

}  // namespace
}  // namespace plugins_test
