/*
 * Builds and compiles a WebKit content-blocker rule list that blocks top-frame documents except
 * those of the page origin, and recognises the load error that such a block produces.
 * top_frame_rules writes the rules as JSON. make_top_frame_filter saves that JSON in a temporary
 * filter store and runs a private main loop until the asynchronous compile answers. It then
 * deletes the store's folder and returns the filter or the compiler's message.
 */
#include "framework/gtk/top_frame_filter.hpp"

#include <glib/gstdio.h>

#include "framework/json/json.hpp"

namespace fw::gtk {
namespace {

// WebKit's URL filters are a small regular-expression language.
std::string escaped_for_url_filter(const std::string& text) {
  // Each character that the filter language treats as special gets a backslash, so "a.b" becomes
  // "a\.b".
  std::string out;
  for (char c : text) {
    if (std::string_view("\\.*+?()[]{}^$|").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

Json top_frame_document(const std::string& url_filter) {
  // A trigger that matches only documents loaded in the top frame whose address matches
  // url_filter.
  return Json{{"url-filter", url_filter}, {"resource-type", {"document"}}, {"load-context", {"top-frame"}}};
}

// Shared by make_top_frame_filter and the save callback: the loop that the callback quits, and the
// compiled filter or the error text.
struct Compilation {
  GMainLoop* loop = nullptr;
  WebKitUserContentFilter* filter = nullptr;
  std::string error;
};

// Deletes the entries directly inside folder, then the folder itself; failures of either step are
// not reported.
void remove_folder(const gchar* folder) {
  GDir* dir = g_dir_open(folder, 0, nullptr);
  if (dir != nullptr) {
    while (const gchar* name = g_dir_read_name(dir)) {
      gchar* path = g_build_filename(folder, name, nullptr);
      g_remove(path);
      g_free(path);
    }
    g_dir_close(dir);
  }
  g_rmdir(folder);
}

}  // namespace

std::string top_frame_rules(const std::string& page_origin) {
  const std::string origin = "^" + escaped_for_url_filter(page_origin);
  Json rules = Json::array();
  // Rules apply in order: this one blocks every top-frame document, and the later ones lift the
  // block for the origin.
  rules.push_back({{"trigger", top_frame_document(".*")}, {"action", {{"type", "block"}}}});
  for (const std::string& filter : {origin + "[/?#]", origin + "$"}) {
    rules.push_back(
        {{"trigger", top_frame_document(filter)}, {"action", {{"type", "ignore-previous-rules"}}}});
  }
  return rules.dump();
}

std::expected<WebKitUserContentFilter*, std::string> make_top_frame_filter(const std::string& page_origin) {
  // The compiled rules are mapped from a file of the store; the mapping
  // outlives the file, so the store's folder goes at once.
  gchar* folder = g_dir_make_tmp("telvanor-rules-XXXXXX", nullptr);
  if (folder == nullptr) return std::unexpected(std::string("cannot make a folder for the navigation rules"));
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder);
  const std::string source = top_frame_rules(page_origin);
  GBytes* bytes = g_bytes_new(source.data(), source.size());
  Compilation compilation;
  // WebKit answers through the main context.
  compilation.loop = g_main_loop_new(nullptr, FALSE);
  // compilation lives on this stack frame, so the loop below must keep running until the callback
  // has quit it.
  webkit_user_content_filter_store_save(
      store, "top-frame", bytes, nullptr,
      [](GObject* source_object, GAsyncResult* result, gpointer data) {
        auto* done = static_cast<Compilation*>(data);
        GError* error = nullptr;
        // A null filter with a set GError means the compile failed; the message is kept for the
        // returned error.
        done->filter = webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(source_object), result, &error);
        if (error != nullptr) {
          done->error = error->message;
          g_error_free(error);
        }
        g_main_loop_quit(done->loop);
      },
      &compilation);
  // This runs the default context, so any other source already pending on it is dispatched here as
  // well.
  g_main_loop_run(compilation.loop);
  g_main_loop_unref(compilation.loop);
  g_bytes_unref(bytes);
  g_object_unref(store);
  remove_folder(folder);
  g_free(folder);
  if (compilation.filter == nullptr) {
    return std::unexpected("cannot compile the navigation rules: " + compilation.error);
  }
  return compilation.filter;
}

bool blocked_by_top_frame_filter(const GError* error) {
  // WebKit's policy error for a content blocker's refusal, which its headers
  // do not name.
  constexpr int kBlockedByContentBlocker = 104;
  // Only this domain and code match; any other policy error gives false.
  return g_error_matches(error, WEBKIT_POLICY_ERROR, kBlockedByContentBlocker);
}

}  // namespace fw::gtk
