#pragma once
// An application on the headless backend with the program's own configuration,
// permission table and the framework's plugins; calls go through the
// framework's routing exactly as a page's calls do.

#include <gtest/gtest.h>

#include <optional>

#include "config/app_config.hpp"
#include "config/capabilities/permission_table.hpp"
#include "framework/app.hpp"
#include "framework/headless/headless_backend.hpp"
#include "framework/plugins/core_plugins.hpp"

namespace plugins_test {

struct Answer {
  bool ok = false;
  fw::Json value;
};

// Delegates to a headless backend but reports the monitors a test chooses.
class MonitorBackend final : public fw::Backend {
 public:
  MonitorBackend(std::vector<fw::MonitorInfo> monitors, fw::HeadlessBackend& inner)
      : monitors_(std::move(monitors)), inner_(inner) {}
  fw::OpResult<> initialize(fw::BackendHost& host) override { return inner_.initialize(host); }
  fw::OpResult<std::shared_ptr<fw::NativeWindow>> create_window(const fw::WindowConfig& config) override {
    return inner_.create_window(config);
  }
  int run() override { return inner_.run(); }
  void quit(int code) override { inner_.quit(code); }
  void post(std::function<void()> task) override { inner_.post(std::move(task)); }
  bool on_main_thread() const override { return inner_.on_main_thread(); }
  fw::OpResult<std::vector<fw::MonitorInfo>> monitors() override { return monitors_; }
  fw::OpResult<std::optional<fw::MonitorInfo>> primary_monitor() override {
    if (monitors_.empty()) return std::optional<fw::MonitorInfo>{};
    return std::optional<fw::MonitorInfo>(monitors_.front());
  }
  fw::OpResult<fw::PhysicalPosition> cursor_position() override { return fw::PhysicalPosition{640, 480}; }

 private:
  std::vector<fw::MonitorInfo> monitors_;
  fw::HeadlessBackend& inner_;
};

class PluginFixture : public testing::Test {
 protected:
  // Builds the application; `services` default to no decoder and `directories`.
  void build(fw::DesktopServices services,
             std::optional<std::vector<fw::MonitorInfo>> monitors = std::nullopt) {
    fw::Context context;
    context.config = config::app_config();
    context.package = config::package_info();
    context.permissions = config::main_permission_table();
    std::unique_ptr<fw::Backend> backend;
    if (monitors) {
      backend = std::make_unique<MonitorBackend>(*monitors, headless_);
    } else {
      auto owned = std::make_unique<fw::HeadlessBackend>();
      headless_ptr_ = owned.get();
      backend = std::move(owned);
    }
    fw::Builder builder;
    for (auto& plugin : fw::core_plugins(std::move(services))) builder.plugin(std::move(plugin));
    auto built = builder.build(std::move(context), std::move(backend));
    ASSERT_TRUE(built.has_value()) << built.error();
    app_ = std::move(*built);
    headless().log()->clear();
  }

  void build() { build(fw::DesktopServices{nullptr, fw::DirectoryEnvironment{}}); }

  fw::HeadlessBackend& headless() { return headless_ptr_ != nullptr ? *headless_ptr_ : headless_; }

  // One call from a page of `window`, answered before it returns.
  Answer call(const std::string& command, fw::Json args = fw::Json::object(),
              const std::string& window = "main") {
    std::optional<Answer> answer;
    fw::InvokeCall invoke;
    invoke.command = command;
    invoke.args = std::move(args);
    invoke.caller = fw::CallerInfo{window, window, true};
    invoke.origin = fw::kAppOrigin;
    invoke.responder = fw::Responder([&answer](bool ok, std::string text) {
      answer = Answer{ok, fw::Json::parse(text)};
    });
    app_->handle_invoke(std::move(invoke));
    headless().pump_until([&] { return answer.has_value(); }, std::chrono::seconds(5));
    if (!answer) ADD_FAILURE() << command << " was never answered";
    return answer.value_or(Answer{false, "no answer"});
  }

  // The answer's value, failing the test when the call was refused.
  fw::Json ok(const std::string& command, fw::Json args = fw::Json::object()) {
    Answer answer = call(command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.value.dump();
    return answer.value;
  }

  // The refusal text, failing the test when the call succeeded.
  std::string refused(const std::string& command, fw::Json args = fw::Json::object()) {
    Answer answer = call(command, std::move(args));
    EXPECT_FALSE(answer.ok) << command << " answered " << answer.value.dump();
    return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
  }

  std::vector<std::string> operations() { return headless().log()->operations(); }

  fw::HeadlessBackend headless_;
  fw::HeadlessBackend* headless_ptr_ = nullptr;
  std::unique_ptr<fw::App> app_;
};

}  // namespace plugins_test
