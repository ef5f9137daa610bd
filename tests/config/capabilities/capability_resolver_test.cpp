/*
 * Runs config::resolve_permission_table on two small manifests defined here, plus one capability
 * document per test. One manifest is a window plugin, and the other is a core namespace whose
 * default set pulls in the window default. The tests pin how sets expand into grants keyed
 * "plugin:<plugin>|<command>" and how deny identifiers fill the denied table. They also pin which
 * malformed capabilities or manifests are refused, with what message, and which window label
 * patterns are accepted.
 */
#include <gtest/gtest.h>

#include <array>

#include "config/capabilities/capability_resolver.hpp"

namespace {

using fw::ExecutionContext;
using fw::Grant;

// Sets name permissions relative to the namespace, and chrome nests default, so one identifier can
// reach a command twice. "allow-is-visible" grants the is_visible command, with dashes in the name
// turning into underscores.
constexpr std::string_view kWindowManifest = R"({
  "namespace": "core:window", "plugin": "window",
  "commands": ["close", "hide", "is_visible", "set_size"],
  "sets": {"default": ["allow-is-visible"], "chrome": ["allow-close", "default"]}
})";
constexpr std::string_view kCoreManifest = R"({
  "namespace": "core", "plugin": null, "commands": [],
  "sets": {"default": ["core:window:default"]}
})";

std::expected<fw::PermissionTable, std::string> resolve(std::string_view capability,
                                                        std::string_view extra_manifest = {}) {
  // The extra manifest is appended only when given, which lets refusal cases add a cyclic or
  // duplicate namespace.
  std::vector<std::string_view> manifests{kWindowManifest, kCoreManifest};
  if (!extra_manifest.empty()) manifests.push_back(extra_manifest);
  std::array capabilities{capability};
  return config::resolve_permission_table(manifests, capabilities);
}

TEST(CapabilityResolver, ExpandsNestedSetsAndGrantsOncePerListedIdentifier) {
  auto table = resolve(R"({"identifier": "c", "windows": ["main"], "local": true,
      "permissions": ["core:default", "core:window:chrome", "core:window:allow-hide"]})");
  ASSERT_TRUE(table.has_value()) << table.error();
  const Grant grant{ExecutionContext::kLocal, {"main"}, {}};
  EXPECT_EQ(table->allowed.size(), 3u);
  // is_visible is reached through core:default and again through chrome: one grant each.
  EXPECT_EQ(table->allowed.at("plugin:window|is_visible"), (std::vector<Grant>{grant, grant}));
  EXPECT_EQ(table->allowed.at("plugin:window|close"), (std::vector<Grant>{grant}));
  EXPECT_EQ(table->allowed.at("plugin:window|hide"), (std::vector<Grant>{grant}));
  // set_size is declared, but no listed permission allows it, so it gets no entry.
  EXPECT_FALSE(table->allowed.contains("plugin:window|set_size"));
  EXPECT_TRUE(table->denied.empty());
  // No app manifest was passed, so the flag stays off.
  EXPECT_FALSE(table->app_manifest);
}

TEST(CapabilityResolver, DenyPermissionsFillTheDeniedTable) {
  auto table = resolve(R"({"identifier": "c", "windows": ["*"], "local": true,
      "permissions": ["core:window:deny-set-size"]})");
  ASSERT_TRUE(table.has_value()) << table.error();
  EXPECT_TRUE(table->allowed.empty());
  EXPECT_EQ(table->denied.at("plugin:window|set_size"),
            (std::vector<Grant>{{ExecutionContext::kLocal, {"*"}, {}}}));
}

TEST(CapabilityResolver, RefusesBrokenDocuments) {
  struct Case {
    const char* capability;
    const char* extra_manifest;
    const char* error_part;
  };
  // Each case gives a substring that the error must contain. A local flag that is false is refused
  // just like one that is absent.
  const Case cases[] = {
      {R"({"identifier": "c", "windows": ["main"], "local": true, "permissions": ["core:window:allow-fly"]})",
       "", "unknown permission core:window:allow-fly"},
      {R"({"identifier": "c", "windows": ["main"], "local": false, "permissions": []})", "", "own pages"},
      {R"({"identifier": "c", "windows": ["main"], "permissions": []})", "", "own pages"},
      {R"({"identifier": "c", "windows": [], "local": true, "permissions": []})", "", "no window"},
      {R"({"identifier": "c", "windows": ["ma[in"], "local": true, "permissions": []})", "",
       "bad window pattern"},
      {R"({"identifier": "c", "windows": ["main"], "local": true, "permissions": ["loop:a"]})",
       R"({"namespace": "loop", "commands": [], "sets": {"a": ["b"], "b": ["a"]}})", "includes itself"},
      {R"({"identifier": "c", "windows": ["main"], "local": true, "permissions": []})",
       R"({"namespace": "core:window", "plugin": "window", "commands": ["close"]})", "declared twice"},
      {R"({"identifier": "c", "windows": ["main"], "local": true, "permissions": []})",
       R"({"namespace": "x", "plugin": "x", "commands": ["Close"]})", "bad command name"},
      {"[1, 2]", "", "not a JSON object"},
  };
  for (const Case& c : cases) {
    auto table = resolve(c.capability, c.extra_manifest);
    ASSERT_FALSE(table.has_value()) << c.capability;
    EXPECT_NE(table.error().find(c.error_part), std::string::npos) << table.error();
  }
}

TEST(CapabilityResolver, LabelPatternValidity) {
  EXPECT_TRUE(config::valid_label_pattern("main"));
  EXPECT_TRUE(config::valid_label_pattern("w[0-9]*"));
  // As these cases show, a ] right after [ is taken literally, while an empty pattern, an unclosed
  // [ and "[!]" are all invalid.
  EXPECT_TRUE(config::valid_label_pattern("[]]"));
  EXPECT_FALSE(config::valid_label_pattern(""));
  EXPECT_FALSE(config::valid_label_pattern("w[0-9"));
  EXPECT_FALSE(config::valid_label_pattern("[!]"));
}

}  // namespace
