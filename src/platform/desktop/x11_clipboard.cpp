#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <string_view>

#include "base/text.hpp"
#include "platform/desktop/clipboard.hpp"
#include "platform/screen_capture/x11_connection.hpp"
#include "platform/screen_capture/x11_property_text.hpp"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using x11::Connection;
using x11::Reply;

constexpr const char* kNoText = "aucun texte dans le presse-papiers";
constexpr const char* kSilentOwner = "le programme qui détient le presse-papiers ne répond pas";
constexpr const char* kTooLarge = "le texte du presse-papiers est trop volumineux";
constexpr const char* kDisplayLost = "connexion à l’affichage interrompue";

// Larger texts are refused rather than held in memory.
constexpr std::size_t kMaxTextBytes = std::size_t{64} << 20;
// A transfer that keeps trickling in is cut off after this long, however
// often the owner answers.
constexpr std::chrono::seconds kMaxTransfer{30};
// Property reads in pieces of this many 32-bit units (4 MiB).
constexpr std::uint32_t kReadWords = 1u << 20;

using Failure = std::unexpected<std::string>;

Failure fail(const char* cause) {
  return Failure(std::string(cause));
}

struct Transfer {
  std::string bytes;
  xcb_atom_t type = XCB_ATOM_NONE;
};

class ClipboardSession {
 public:
  ClipboardSession(Connection& connection, std::chrono::milliseconds timeout)
      : x_(connection), timeout_(timeout), give_up_(Clock::now() + kMaxTransfer) {}

  std::expected<std::string, std::string> read() {
    clipboard_ = x_.atom("CLIPBOARD");
    property_ = x_.atom("TELVANOR_CLIPBOARD");
    incr_ = x_.atom("INCR");
    xcb_atom_t utf8 = x_.atom("UTF8_STRING");
    if (clipboard_ == XCB_ATOM_NONE || property_ == XCB_ATOM_NONE) return fail(kDisplayLost);
    if (!has_owner()) return fail(kNoText);
    if (auto made = make_window(); !made) return Failure(made.error());
    for (xcb_atom_t target : {utf8, xcb_atom_t{XCB_ATOM_STRING}}) {
      if (target == XCB_ATOM_NONE) continue;
      auto transfer = convert(target);
      if (!transfer) return Failure(transfer.error());
      if (!*transfer) continue;  // the owner has no text of this form
      return x11::clipboard_text((*transfer)->type == XCB_ATOM_STRING, (*transfer)->bytes);
    }
    return fail(kNoText);
  }

  ~ClipboardSession() {
    if (window_ != XCB_WINDOW_NONE) xcb_destroy_window(x_.get(), window_);
    xcb_flush(x_.get());
  }

 private:
  bool has_owner() {
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(x_.get(), xcb_get_selection_owner(x_.get(), clipboard_), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
  }

  // An unmapped window of our own receives the text and its property events.
  std::expected<void, std::string> make_window() {
    window_ = xcb_generate_id(x_.get());
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_void_cookie_t made = xcb_create_window_checked(
        x_.get(), XCB_COPY_FROM_PARENT, window_, x_.root(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
        XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    if (xcb_generic_error_t* error = xcb_request_check(x_.get(), made)) {
      std::string text = x11::error_text(error);
      std::free(error);
      window_ = XCB_WINDOW_NONE;
      return std::unexpected("fenêtre de lecture impossible : " + text);
    }
    return {};
  }

  // The text in the form `target`; nothing when the owner refuses that form.
  std::expected<std::optional<Transfer>, std::string> convert(xcb_atom_t target) {
    xcb_delete_property(x_.get(), window_, property_);
    xcb_convert_selection(x_.get(), window_, clipboard_, target, property_, XCB_CURRENT_TIME);
    xcb_flush(x_.get());
    for (;;) {
      auto event = next_event();
      if (!event) return Failure(event.error());
      if (((*event)->response_type & 0x7F) != XCB_SELECTION_NOTIFY) continue;
      auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event->get());
      if (notify->requestor != window_ || notify->selection != clipboard_) continue;
      if (notify->property == XCB_ATOM_NONE) return std::optional<Transfer>();
      auto first = read_property();
      if (!first) return Failure(first.error());
      if (!*first) return std::optional<Transfer>();  // announced but never written
      if ((*first)->type != incr_) return first;
      return incremental();
    }
  }

  // The owner hands large texts over in pieces: each new value of the
  // property is one piece, read and deleted to ask for the next; an empty
  // piece ends the text.
  std::expected<std::optional<Transfer>, std::string> incremental() {
    Transfer whole;
    for (;;) {
      auto event = next_event();
      if (!event) return Failure(event.error());
      if (((*event)->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) continue;
      auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event->get());
      if (change->window != window_ || change->atom != property_ || change->state != XCB_PROPERTY_NEW_VALUE)
        continue;
      auto piece = read_property();
      if (!piece) return Failure(piece.error());
      if (!*piece) continue;  // an older notice of a value already taken
      if ((*piece)->bytes.empty()) return whole;
      whole.type = (*piece)->type;
      if (whole.bytes.size() + (*piece)->bytes.size() > kMaxTextBytes) return fail(kTooLarge);
      whole.bytes += (*piece)->bytes;
    }
  }

  // Reads and deletes the property; nothing when it does not exist.
  std::expected<std::optional<Transfer>, std::string> read_property() {
    Transfer transfer;
    std::uint32_t offset = 0;
    for (;;) {
      xcb_generic_error_t* error = nullptr;
      Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
          x_.get(),
          xcb_get_property(x_.get(), 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, offset, kReadWords),
          &error));
      if (!reply) {
        std::string text = error ? x11::error_text(error) : std::string(kDisplayLost);
        std::free(error);
        return std::unexpected(std::move(text));
      }
      if (reply->type == XCB_ATOM_NONE) return std::optional<Transfer>();
      transfer.type = reply->type;
      const int length = xcb_get_property_value_length(reply.get());
      if (transfer.bytes.size() + static_cast<std::size_t>(length) > kMaxTextBytes) {
        xcb_delete_property(x_.get(), window_, property_);
        return fail(kTooLarge);
      }
      if (reply->format == 8 && length > 0) {
        transfer.bytes.append(static_cast<const char*>(xcb_get_property_value(reply.get())),
                              static_cast<std::size_t>(length));
      }
      if (reply->bytes_after == 0) return transfer;
      offset += static_cast<std::uint32_t>(length) / 4;
    }
  }

  // The next event, waiting at most the time-out since the last one.
  std::expected<Reply<xcb_generic_event_t>, std::string> next_event() {
    const Clock::time_point deadline = std::min(Clock::now() + timeout_, give_up_);
    for (;;) {
      if (xcb_generic_event_t* event = xcb_poll_for_event(x_.get())) return Reply<xcb_generic_event_t>(event);
      if (xcb_connection_has_error(x_.get()) != 0) return fail(kDisplayLost);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return fail(kSilentOwner);
      pollfd wait{xcb_get_file_descriptor(x_.get()), POLLIN, 0};
      (void)::poll(&wait, 1, static_cast<int>(left.count()) + 1);
    }
  }

  Connection& x_;
  std::chrono::milliseconds timeout_;
  Clock::time_point give_up_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_atom_t clipboard_ = XCB_ATOM_NONE;
  xcb_atom_t property_ = XCB_ATOM_NONE;
  xcb_atom_t incr_ = XCB_ATOM_NONE;
};

class X11ClipboardReader final : public ClipboardReader {
 public:
  X11ClipboardReader(OwnClipboardText own, std::chrono::milliseconds timeout)
      : own_(std::move(own)), timeout_(timeout) {}

  std::expected<std::string, std::string> read_text() override {
    if (own_) {
      if (auto text = own_()) {
        if (!*text) return text->error().empty() ? fail(kNoText) : Failure(text->error());
        return base::sanitize_utf8(**text);
      }
    }
    // A connection per read: nothing is left over from an earlier one, and a
    // restarted display is found again.
    auto connection = Connection::open();
    if (!connection) return Failure(connection.error());
    ClipboardSession session(**connection, timeout_);
    return session.read();
  }

 private:
  OwnClipboardText own_;
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<ClipboardReader> make_x11_clipboard_reader(OwnClipboardText own,
                                                           std::chrono::milliseconds timeout) {
  return std::make_unique<X11ClipboardReader>(std::move(own), timeout);
}

}  // namespace platform
