/*
 * Builds the table that maps each native command name to how its arguments are read, the body it
 * runs and where it runs, and dispatches incoming calls through that table. Each entry's closure
 * reads its arguments with CommandArgs, and TELVANOR_READ refuses the call at the first bad one.
 * The closure finds any managed state through with_state, then passes the body's std::expected
 * outcome to answer. answer either rejects with the error text or turns the value into JSON
 * through the to_answer overloads. dispatch_command finds the entry by name and either runs it on
 * the calling thread or moves the call into a spawned task. A refusal returns before the body
 * runs, so a refused call is not answered a second time.
 */
#include "main/commands/dispatcher.hpp"

#include <memory>

#include "main/commands/command_args.hpp"
#include "main/deep_links/deep_link.hpp"
#include "main/downloads/downloads.hpp"
#include "main/shell_services/shell_commands.hpp"
#include "main/splash/startup_splash.hpp"
#include "main/updates/app_update.hpp"
#include "main/voice_shortcuts/voice_shortcuts.hpp"
#include "native_capture/capture_commands.hpp"
#include "native_capture/share_sources.hpp"
#include "native_system_audio/system_audio_commands.hpp"

namespace telvanor {
namespace {

using native_capture::NativeCaptureState;
using native_system_audio::NativeSystemAudioState;

// Results as JSON: every overload is declared first so that each can serve
// the others (optional results, arrays of records).
fw::OrderedJson to_answer(const std::string& text);
template <class T>
fw::OrderedJson to_answer(const std::optional<T>& value);
template <class T>
requires requires(const T& value) {
  to_json(value);
}
fw::OrderedJson to_answer(const T& value);
template <class T>
fw::OrderedJson to_answer(const std::vector<T>& values);

// This is a plain function, so for a std::string argument it is preferred over the templates,
// which need a to_json for their type.
fw::OrderedJson to_answer(const std::string& text) {
  return text;
}

template <class T>
fw::OrderedJson to_answer(const std::optional<T>& value) {
  // An empty optional answers JSON null, and a filled one is answered as its value, so
  // std::optional<std::string>{"x"} gives "x".
  if (!value) return nullptr;
  return to_answer(*value);
}

template <class T>
requires requires(const T& value) {
  to_json(value);
}
// Records and other types with a to_json free function, found by argument-dependent lookup, are
// serialized by it. The requires clause keeps this overload out for types that have no to_json.
fw::OrderedJson to_answer(const T& value) {
  return to_json(value);
}

template <class T>
fw::OrderedJson to_answer(const std::vector<T>& values) {
  // Starts from an explicit array so that an empty vector still answers []. Each element goes
  // through to_answer again, so a vector of optionals yields null for each empty one.
  fw::OrderedJson array = fw::OrderedJson::array();
  for (const auto& value : values) array.push_back(to_answer(value));
  return array;
}

// Sends a body's outcome: its result as JSON, or its error sentence.
template <class T>
void answer(const fw::Responder& responder, const std::expected<T, std::string>& outcome) {
  // A failed outcome is rejected with its error sentence and nothing is resolved. reject returns
  // void, so returning its call ends the function.
  if (!outcome) return responder.reject(outcome.error());
  // std::expected<void, ...> has no value to serialize, so success resolves JSON null.
  if constexpr (std::is_void_v<T>) {
    responder.resolve(nullptr);
  } else {
    responder.resolve(to_answer(*outcome));
  }
}

// Looks a managed state up by type, refusing the call when it is not managed.
template <class T>
std::shared_ptr<T> managed(fw::App& app, const fw::InvokeCall& call, const char* key) {
  // A missing state is refused here, with the key named in the refusal. The null pointer is still
  // returned, so the caller knows to skip the body and not answer again.
  auto state = app.state<T>();
  if (!state) call.responder.reject(state_not_managed(key, call.command));
  return state;
}

// Declares `var_read` holding the result of `expr`. On failure it rejects with that error and
// returns from the enclosing void lambda; otherwise it moves the value into `var`. It needs a
// `call` in scope, and each name can be used once per scope because the macro declares two
// variables.
#define TELVANOR_READ(var, expr)                                     \
  auto var##_read = (expr);                                          \
  if (!var##_read) return call.responder.reject(var##_read.error()); \
  auto var = std::move(*var##_read)

// A command body that needs one managed state: looks it up by type (refusing
// the call when it is not managed), then runs `body(app, state, call)`.
template <class State, class Body>
auto with_state(const char* key, Body body) {
  // The key and body are copied into the closure that the table entry stores. The state is held by
  // shared_ptr only while the body runs.
  return [key, body](fw::App& app, const fw::InvokeCall& call) {
    auto state = managed<State>(app, call, key);
    // The body runs only when the state is present; when it is absent, managed has already
    // answered the call.
    if (state) body(app, *state, call);
  };
}

// A command without arguments whose answer is `command(state)`'s outcome.
template <class State, class Command>
auto state_command(Command command) {
  // Every command built here reports a missing state under the key "state".
  return with_state<State>("state", [command](fw::App&, State& state, const fw::InvokeCall& call) {
    answer(call.responder, command(state));
  });
}

}  // namespace

// Each closure copies `services`, so the pointers inside it must stay valid for as long as the
// table is used.
CommandTable native_command_table(NativeServices services) {
  CommandTable table;
  // Runs as a task. The arguments are read before the service check, so a malformed call is
  // refused with its argument error even when downloads are unavailable.
  table.push_back(
      {"download_file", Runs::kTask, [services](fw::App& app, const fw::InvokeCall& call) {
         CommandArgs args(call);
         TELVANOR_READ(url, args.text("url"));
         TELVANOR_READ(file_name, args.optional_text("fileName"));
         TELVANOR_READ(authorization, args.optional_text("authorization"));
         DownloadServices* downloads = services.downloads;
         if (downloads == nullptr) {
           // A missing download service is refused with the send-failure prefix followed by the
           // reason.
           return call.responder.reject(std::string(kDownloadSendFailed) + "service indisponible");
         }
         // The poster lets the download work queue callbacks onto the main thread. It holds `app`
         // by reference, so the app must outlive the download.
         MainThreadPoster post = [&app](std::function<void()> task) {
           app.run_on_main_thread(std::move(task));
         };
         // The arguments are moved into the work closure, which runs run_download_task. The second
         // closure receives the DownloadOutcome and answers with it through its own copy of the
         // responder.
         download_file(
             app,
             [downloads, post, url = std::move(url), file_name = std::move(file_name),
              authorization = std::move(authorization)] {
               return run_download_task(*downloads, post, url, file_name, authorization);
             },
             [responder = call.responder](DownloadOutcome outcome) { answer(responder, outcome); });
       }});
  table.push_back({"read_clipboard_text", Runs::kInline, [services](fw::App&, const fw::InvokeCall& call) {
                     answer(call.responder, read_clipboard_text(*services.clipboard));
                   }});
  table.push_back({"open_external_url", Runs::kInline, [services](fw::App&, const fw::InvokeCall& call) {
                     CommandArgs args(call);
                     TELVANOR_READ(url, args.text("url"));
                     answer(call.responder, open_external_url(*services.opener, url));
                   }});
  table.push_back({"consume_pending_deep_link", Runs::kInline,
                   with_state<PendingDeepLink>(
                       "pending", [](fw::App&, PendingDeepLink& pending, const fw::InvokeCall& call) {
                         answer(call.responder, consume_pending_deep_link(pending));
                       })});
  // Reads step, total and percent as u8 values, then title and detail as text, in that order. The
  // first missing or ill-typed argument refuses the call before the splash is touched, and success
  // answers null.
  table.push_back(
      {"telvanor_startup_loading_status", Runs::kInline,
       with_state<StartupSplashState>(
           "startupSplash", [](fw::App& app, StartupSplashState& splash, const fw::InvokeCall& call) {
             CommandArgs args(call);
             TELVANOR_READ(step, args.u8("step"));
             TELVANOR_READ(total, args.u8("total"));
             TELVANOR_READ(percent, args.u8("percent"));
             TELVANOR_READ(title, args.text("title"));
             TELVANOR_READ(detail, args.text("detail"));
             telvanor_startup_loading_status(app, splash, step, total, percent, std::move(title),
                                             std::move(detail));
             call.responder.resolve(nullptr);
           })});
  // Finishes the splash with the system clock; it takes no arguments and answers null.
  table.push_back(
      {"telvanor_frontend_ready", Runs::kInline,
       with_state<StartupSplashState>(
           "startupSplash", [](fw::App& app, StartupSplashState& splash, const fw::InvokeCall& call) {
             finish_startup_splash(app, splash, base::system_clock());
             call.responder.resolve(nullptr);
           })});
  table.push_back({"configure_global_voice_shortcuts", Runs::kInline,
                   [services](fw::App& app, const fw::InvokeCall& call) {
                     CommandArgs args(call);
                     // The config record is read by read_global_voice_shortcut_config, and that
                     // reader's reason for refusing becomes the refusal description.
                     // `services.input_hooks` is passed on even when it is null.
                     TELVANOR_READ(config, args.record("config", read_global_voice_shortcut_config));
                     answer(call.responder,
                            configure_global_voice_shortcuts(app, services.input_hooks, std::move(config)));
                   }});
  // Runs as a task. endpoints must be a JSON array of strings and pubkey a string; both are moved
  // into the check together with the pending update state.
  table.push_back(
      {"check_app_update", Runs::kTask,
       with_state<PendingAppUpdate>(
           "pendingUpdate", [](fw::App& app, PendingAppUpdate& pending, const fw::InvokeCall& call) {
             CommandArgs args(call);
             TELVANOR_READ(endpoints, args.text_list("endpoints"));
             TELVANOR_READ(pubkey, args.text("pubkey"));
             answer(call.responder, check_app_update(app, pending, std::move(endpoints), std::move(pubkey)));
           })});
  table.push_back({"install_app_update", Runs::kTask,
                   with_state<PendingAppUpdate>("pendingUpdate", [](fw::App& app, PendingAppUpdate& pending,
                                                                    const fw::InvokeCall& call) {
                     answer(call.responder, install_app_update(app, pending));
                   })});
  // Listing sources returns a plain value rather than a std::expected, so it is resolved straight
  // through to_answer with no rejection path here.
  table.push_back({"list_share_sources", Runs::kInline, [services](fw::App&, const fw::InvokeCall& call) {
                     call.responder.resolve(to_answer(native_capture::list_share_sources(*services.screens)));
                   }});
  table.push_back(
      {"capture_share_source_frame", Runs::kInline, [services](fw::App&, const fw::InvokeCall& call) {
         CommandArgs args(call);
         TELVANOR_READ(source_id, args.text("sourceId"));
         TELVANOR_READ(max_width, args.optional_u32("maxWidth"));
         answer(call.responder,
                native_capture::capture_share_source_frame(*services.screens, source_id, max_width));
       }});
  // sourceId is required. maxWidth and fps are passed on to the session start as std::optional
  // values.
  table.push_back({"native_capture_start_session", Runs::kInline,
                   with_state<NativeCaptureState>(
                       "state", [](fw::App&, NativeCaptureState& state, const fw::InvokeCall& call) {
                         CommandArgs args(call);
                         TELVANOR_READ(source_id, args.text("sourceId"));
                         TELVANOR_READ(max_width, args.optional_u32("maxWidth"));
                         TELVANOR_READ(fps, args.optional_u32("fps"));
                         answer(call.responder, native_capture::native_capture_start_session(state, source_id,
                                                                                             max_width, fps));
                       })});
  // The read, status and stop commands take no arguments and answer their function's outcome
  // through state_command.
  table.push_back({"native_capture_read_frame", Runs::kInline,
                   state_command<NativeCaptureState>([](NativeCaptureState& state) {
                     return native_capture::native_capture_read_frame(state);
                   })});
  table.push_back({"native_capture_status", Runs::kInline,
                   state_command<NativeCaptureState>([](NativeCaptureState& state) {
                     return native_capture::native_capture_status(state);
                   })});
  table.push_back({"native_capture_stop_session", Runs::kInline,
                   state_command<NativeCaptureState>([](NativeCaptureState& state) {
                     return native_capture::native_capture_stop_session(state);
                   })});
  // The three audio options are passed through as optionals. excludeCurrentProcess is read first,
  // so when several values are bad, its error is the one reported.
  table.push_back({"native_system_audio_start_capture", Runs::kInline,
                   with_state<NativeSystemAudioState>(
                       "state", [](fw::App&, NativeSystemAudioState& state, const fw::InvokeCall& call) {
                         CommandArgs args(call);
                         TELVANOR_READ(exclude, args.optional_bool("excludeCurrentProcess"));
                         TELVANOR_READ(sample_rate, args.optional_u32("sampleRate"));
                         TELVANOR_READ(channels, args.optional_u16("channels"));
                         answer(call.responder, native_system_audio::native_system_audio_start_capture(
                                                    state, exclude, sample_rate, channels));
                       })});
  table.push_back({"native_system_audio_stop_capture", Runs::kInline,
                   state_command<NativeSystemAudioState>([](NativeSystemAudioState& state) {
                     return native_system_audio::native_system_audio_stop_capture(state);
                   })});
  table.push_back({"native_system_audio_status", Runs::kInline,
                   state_command<NativeSystemAudioState>([](NativeSystemAudioState& state) {
                     return native_system_audio::native_system_audio_status(state);
                   })});
  table.push_back({"native_system_audio_read_chunk", Runs::kInline,
                   state_command<NativeSystemAudioState>([](NativeSystemAudioState& state) {
                     return native_system_audio::native_system_audio_read_chunk(state);
                   })});
  return table;
}

// Entries are searched in order, so when two share a name only the first one runs. A name that is
// not found leaves the call unanswered, for the caller to handle.
bool dispatch_command(const CommandTable& table, fw::App& app, fw::InvokeCall call) {
  for (const CommandEntry& entry : table) {
    if (entry.name != call.command) continue;
    if (entry.runs == Runs::kInline) {
      // Inline bodies run synchronously on the calling thread.
      entry.run(app, call);
    } else {
      // The task owns the call; nothing waits for it. A body that throws is
      // answered with an error, as on the main thread.
      app.spawn([&entry, &app, call = std::move(call)] {
        fw::answer_exceptions(call.responder, [&] { entry.run(app, call); });
      });
    }
    // True only means that the name matched; a task command may still be running.
    return true;
  }
  return false;
}

}  // namespace telvanor
