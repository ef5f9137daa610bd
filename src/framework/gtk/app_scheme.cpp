/*
 * Serves the app scheme for a WebKit context. Each request is wrapped in a Job holding its own
 * reference to the request, its path is resolved against the assets on a thread pool, and the Job
 * is always finished on the default main context through an idle callback. Requests outside the
 * application origin skip the pool and fail as not found.
 */
#include "framework/gtk/app_scheme.hpp"

#include <libsoup/soup.h>

#include <optional>
#include <string>

#include "framework/app_origin.hpp"
#include "framework/context.hpp"

namespace fw::gtk {
namespace {

struct Job {
  WebKitURISchemeRequest* request;  // owned reference
  std::string path;
  std::optional<AssetResponse> answer;
};

gboolean finish_on_main(gpointer data) {
  // Takes ownership of the Job. An empty answer, whether from a foreign URI, a missing asset or a
  // throwing resolver, finishes the request with G_IO_ERROR_NOT_FOUND.
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  if (!job->answer) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset");
    webkit_uri_scheme_request_finish_error(job->request, error);
    g_error_free(error);
    g_object_unref(job->request);
    return G_SOURCE_REMOVE;
  }
  // The body moves into a heap vector that the GBytes deletes when released, so the asset bytes
  // are not copied again for the stream.
  auto* body = new std::vector<std::uint8_t>(std::move(job->answer->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, job->answer->mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", job->answer->mime_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(job->request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_object_unref(job->request);
  return G_SOURCE_REMOVE;
}

}  // namespace

AppScheme::AppScheme(WebKitWebContext* context, const AssetResolver& assets) : assets_(assets) {
  // Runs at most four threads at a time, not exclusive to this pool. Each pushed Job reaches
  // resolve_in_pool with this object as user data.
  pool_ = g_thread_pool_new(&AppScheme::resolve_in_pool, this, 4, FALSE, nullptr);
  webkit_web_context_register_uri_scheme(context, kAppScheme, &AppScheme::on_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

AppScheme::~AppScheme() {
  // Queued jobs still run because immediate is FALSE, and the call waits for them, so no worker
  // reads assets_ after destruction. The idle callbacks they queue use only the Job.
  g_thread_pool_free(pool_, FALSE, TRUE);
}

void AppScheme::on_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* scheme = static_cast<AppScheme*>(self);
  auto job = std::make_unique<Job>();
  job->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_app_origin_uri(uri)) {
    // Only the one application host is served.
    g_idle_add(finish_on_main, job.release());
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  job->path = path != nullptr ? path : "/";
  g_thread_pool_push(scheme->pool_, job.release(), nullptr);
}

void AppScheme::resolve_in_pool(gpointer data, gpointer self) {
  auto* job = static_cast<Job*>(data);
  try {
    // Exceptions must not escape a pool thread, so any throw becomes an empty answer.
    job->answer = static_cast<AppScheme*>(self)->assets_.resolve(job->path);
  } catch (...) {
    job->answer.reset();
  }
  g_idle_add(finish_on_main, job);
}

}  // namespace fw::gtk
