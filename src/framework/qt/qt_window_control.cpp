/*
 * Runs scripts for the test control channel inside the page and reports the window's state to it.
 * eval_async_function gives each request a number, keeps its callback in evals_ and wraps the
 * script so that its result is logged to the console behind eval_prefix_ and that number.
 * on_console_message picks those lines out of the page's console, matches the number and calls the
 * callback once. control_state gathers the view's geometry, flags and address together with X11
 * facts about the native window.
 */
#include "framework/qt/qt_window.hpp"

#include <random>
#include <string>
#include <utility>

#include "framework/bridge/js_literal.hpp"
#include "framework/control_channel.hpp"
#include "framework/qt/x11_window.hpp"

namespace fw::qt {
namespace {

// Two random draws written as decimal digits one after the other, so the token is long and hard
// for a page to guess.
std::string random_token() {
  std::random_device device;
  std::uniform_int_distribution<unsigned long long> digits;
  return std::to_string(digits(device)) + std::to_string(digits(device));
}

}  // namespace

void QtNativeWindow::choose_eval_prefix() {
  // The leading control character and the random token keep the page's ordinary console lines from
  // matching; the trailing space ends the marker before the request number.
  eval_prefix_ = "\x01telvanor-control " + random_token() + " ";
}

void QtNativeWindow::eval_async_function(const std::string& script, ControlTarget::EvalDone done) {
  if (page_ == nullptr) {
    done(false, "no window " + config_.label);
    return;
  }
  // Numbers start at 1 and only grow; the callback is stored before the script runs, so its answer
  // always finds it.
  const std::uint64_t id = next_eval_++;
  evals_[id] = std::move(done);
  // The result comes back as a console message that carries this window's
  // own marker and the request's number.
  const std::string prefix = js_string_literal(eval_prefix_ + std::to_string(id) + " ");
  // The script becomes the body of an async function, so it may await and return; undefined comes
  // back as null, a thrown Error as "Name: message", and a value JSON cannot stringify as a
  // failure.
  run_in_page(
      "(() => { const report = console.log.bind(console); const prefix = " + prefix +
      ";\n"
      "const send = (answer) => { let text; try { text = JSON.stringify(answer); } catch (error) {"
      " text = JSON.stringify({ok: false, error: String(error)}); } report(prefix + text); };\n"
      "(async () => {\n" +
      script +
      "\n})().then((value) => send({ok: true, value: value === undefined ? null : value}),"
      " (error) => send({ok: false, error: error instanceof Error ? error.name + \": \" + error.message"
      " : String(error)}));\n})();");
}

void QtNativeWindow::on_console_message(const QString& message) {
  if (evals_.empty()) return;
  const std::string text = message.toStdString();
  if (!text.starts_with(eval_prefix_)) return;
  // After the marker the line reads "<id> <json>": marker + "7 {\"ok\":true,\"value\":3}" yields
  // id 7 and an object whose value is 3.
  std::size_t space = text.find(' ', eval_prefix_.size());
  if (space == std::string::npos) return;
  std::uint64_t id = 0;
  try {
    // A line whose number does not parse is dropped without an answer.
    id = std::stoull(text.substr(eval_prefix_.size(), space - eval_prefix_.size()));
  } catch (...) {
    return;
  }
  auto found = evals_.find(id);
  if (found == evals_.end()) return;
  // Moved out and erased before the call, so each request is answered at most once and a callback
  // that starts another eval meets a consistent map.
  ControlTarget::EvalDone done = std::move(found->second);
  evals_.erase(found);
  // Parsing with exceptions off: bad JSON becomes a discarded value rather than a throw.
  Json answer = Json::parse(text.substr(space + 1), nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) {
    done(false, "unreadable script result");
    return;
  }
  if (answer.value("ok", false)) {
    done(true, answer.contains("value") ? answer["value"] : Json(nullptr));
  } else {
    done(false, answer.contains("error") ? answer["error"] : Json("script failed"));
  }
}

Json QtNativeWindow::control_state() {
  // A destroyed window is still listed, with no state.
  if (view_.isNull()) return control_window_entry(config_.label, std::nullopt);
  auto facts = window_facts(native_id());
  ControlWindowState state;
  state.visible = is_visible().value_or(false);
  // Off X11, or when the window cannot be queried, facts is empty and mapped reads false.
  state.mapped = facts && facts->mapped;
  state.width = view_->width();
  state.height = view_->height();
  // The view's top-left corner in global screen coordinates.
  const QPoint origin = view_->mapToGlobal(QPoint(0, 0));
  state.x = origin.x();
  state.y = origin.y();
  if (native_id() != 0) state.xid = native_id();
  state.resizable = is_resizable().value_or(false);
  state.decorated = is_decorated().value_or(false);
  state.skip_taskbar = config_.skip_taskbar;
  // A 32-bit deep window has an RGBA visual.
  state.rgba_visual = facts && facts->depth == 32;
  state.app_paintable = view_->testAttribute(Qt::WA_TranslucentBackground);
  const QUrl url = page_ != nullptr ? page_->url() : QUrl();
  if (!url.isEmpty()) state.uri = url.toString(QUrl::FullyEncoded).toStdString();
  return control_window_entry(config_.label, state);
}

}  // namespace fw::qt
