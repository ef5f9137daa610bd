/*
 * Builds the ordered JSON objects for sizes, positions and monitors, keeping the key order of the
 * answers fixed.
 */
#pragma once
// The JSON forms of sizes, positions and monitors in the plugins' answers.

#include <optional>

#include "framework/backend.hpp"
#include "framework/json/json.hpp"

namespace fw {

inline OrderedJson size_json(const PhysicalSize& size) {
  return OrderedJson{{"width", size.width}, {"height", size.height}};
}

inline OrderedJson position_json(const PhysicalPosition& position) {
  return OrderedJson{{"x", position.x}, {"y", position.y}};
}

inline OrderedJson monitor_json(const MonitorInfo& monitor) {
  OrderedJson out = OrderedJson::object();
  // An unnamed monitor reports name null rather than an empty string.
  out["name"] = monitor.name.empty() ? OrderedJson(nullptr) : OrderedJson(monitor.name);
  out["size"] = size_json(monitor.size);
  out["position"] = position_json(monitor.position);
  out["scaleFactor"] = monitor.scale_factor;
  return out;
}

// No monitor gives null instead of an object.
inline OrderedJson monitor_json(const std::optional<MonitorInfo>& monitor) {
  return monitor ? monitor_json(*monitor) : OrderedJson(nullptr);
}

}  // namespace fw
