// The window icon, drawn in code so that the build needs no image decoder: a
// rounded card with an indigo-to-cyan gradient and a white "T", anti-aliased
// by signed distances. tools/make_web_images.py draws the same mark for the
// web build's images.

#include <algorithm>
#include <cmath>

#include "config/app_config.hpp"

namespace config {

namespace {

constexpr std::uint32_t kIconWidth = 256;
constexpr std::uint32_t kIconHeight = 228;

struct Rgb {
  double r, g, b;
};
constexpr Rgb kFrom{91, 91, 240};
constexpr Rgb kTo{34, 184, 207};
constexpr Rgb kInk{255, 255, 255};

// Signed distance from a point to a rounded box (negative inside).
double rounded_box(double x, double y, double cx, double cy, double half_w, double half_h, double radius) {
  const double qx = std::abs(x - cx) - (half_w - radius);
  const double qy = std::abs(y - cy) - (half_h - radius);
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  const double inside = std::min(std::max(qx, qy), 0.0);
  return outside + inside - radius;
}

double coverage(double distance) {
  return std::clamp(0.5 - distance, 0.0, 1.0);
}

double mix(double a, double b, double t) {
  return a + (b - a) * t;
}

fw::Icon drawn_icon() {
  fw::Icon icon;
  icon.width = kIconWidth;
  icon.height = kIconHeight;
  icon.rgba.resize(std::size_t{kIconWidth} * kIconHeight * 4);

  const double w = kIconWidth;
  const double h = kIconHeight;
  const double s = std::min(w, h);
  const double cx = w / 2;
  const double cy = h / 2;
  const double inset = s * 0.02;
  for (std::uint32_t row = 0; row < kIconHeight; ++row) {
    for (std::uint32_t col = 0; col < kIconWidth; ++col) {
      const double x = col + 0.5;
      const double y = row + 0.5;
      const double card = coverage(rounded_box(x, y, cx, cy, w / 2 - inset, h / 2 - inset, s * 0.19));
      const double bar = rounded_box(x, y, cx, cy - s * 0.205, s * 0.25, s * 0.075, s * 0.04);
      const double stem = rounded_box(x, y, cx, cy + s * 0.0, s * 0.08, s * 0.28, s * 0.04);
      const double ink = coverage(std::min(bar, stem));
      const double t = std::clamp((x / w + y / h) / 2, 0.0, 1.0);
      const Rgb base{mix(kFrom.r, kTo.r, t), mix(kFrom.g, kTo.g, t), mix(kFrom.b, kTo.b, t)};
      std::uint8_t* px = &icon.rgba[(std::size_t{row} * kIconWidth + col) * 4];
      px[0] = static_cast<std::uint8_t>(std::lround(mix(base.r, kInk.r, ink)));
      px[1] = static_cast<std::uint8_t>(std::lround(mix(base.g, kInk.g, ink)));
      px[2] = static_cast<std::uint8_t>(std::lround(mix(base.b, kInk.b, ink)));
      px[3] = static_cast<std::uint8_t>(std::lround(card * 255));
    }
  }
  return icon;
}

}  // namespace

// Drawn once: start-up asks for it twice before the splash shows (the
// desktop entry's icon and the windows' own).
fw::Icon default_window_icon() {
  static const fw::Icon icon = drawn_icon();
  return icon;
}

}  // namespace config
