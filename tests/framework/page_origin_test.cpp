#include <gtest/gtest.h>

#include "framework/context.hpp"

namespace {

TEST(PageOrigin, EmbeddedPagesUnlessTheBuildUsesTheDevelopmentServer) {
  fw::AppConfig config;
  config.dev_url = "http://localhost:1420/";
  EXPECT_EQ(fw::page_origin(config), "app://localhost");
  EXPECT_EQ(fw::page_address(config, "index.html"), "app://localhost/index.html");
  config.use_dev_server = true;
  EXPECT_EQ(fw::page_origin(config), "http://localhost:1420");
  EXPECT_EQ(fw::page_address(config, "/splash.html"), "http://localhost:1420/splash.html");
  // Path, query and fragment are dropped, leaving only scheme, host and port.
  config.dev_url = "http://127.0.0.1:5173/app/?x#y";
  EXPECT_EQ(fw::page_origin(config), "http://127.0.0.1:5173");
}

}  // namespace
