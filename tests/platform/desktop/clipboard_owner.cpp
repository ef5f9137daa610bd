/*
 * Acts as a clipboard owner on an X server for tests, through xcb on a thread of its own. The
 * constructor starts serve, which takes the CLIPBOARD selection and records whether it got it.
 * serve then answers selection requests according to the offer: TARGETS, the data in one property,
 * or, above a size threshold, an incremental transfer whose pieces go out as the requestor deletes
 * the property. A pipe wakes the thread's poll so the destructor can end it and join.
 * clear_clipboard_owner leaves the clipboard with no owner.
 */
#include "clipboard_owner.hpp"

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace clipboard_test {
namespace {

// xcb replies and events are malloc'd, so Reply frees them with std::free.
struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Free>;

// The server may reset a fresh connection now and then; try again.
xcb_connection_t* connect() {
  xcb_connection_t* c = nullptr;
  // Makes up to 10 attempts, 10 ms apart. The last connection is returned even when it has an
  // error, so callers must check it.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (c != nullptr) xcb_disconnect(c);
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return c;
}

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  // only_if_exists is 0, so a missing atom is created. A failed request gives XCB_ATOM_NONE.
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// One incremental transfer in progress: the next piece goes when the
// requestor deletes the property.
struct Pending {
  // The type each piece is written with. `sent` counts the bytes already written, and `finished`
  // is set once the closing zero-length piece has gone.
  xcb_atom_t type;
  std::size_t sent = 0;
  bool finished = false;
};

}  // namespace

ClipboardOwner::ClipboardOwner(Offer offer, std::string bytes, std::size_t incremental_above,
                               std::size_t piece)
    : offer_(offer), bytes_(std::move(bytes)), incremental_above_(incremental_above), piece_(piece) {
  // The destructor writes to stop_pipe_[1] to wake serve out of poll.
  if (::pipe(stop_pipe_) != 0) std::abort();
  thread_ = std::thread([this] { serve(); });
  // Waits up to 500 × 10 ms = 5 s for serve to set started_. After that the constructor returns
  // regardless.
  for (int i = 0; i < 500 && !started_.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

ClipboardOwner::~ClipboardOwner() {
  (void)!::write(stop_pipe_[1], "x", 1);
  thread_.join();
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

void ClipboardOwner::serve() {
  xcb_connection_t* c = connect();
  if (xcb_connection_has_error(c) != 0) {
    // started_ is set on failure too, so the constructor stops waiting.
    started_ = true;
    xcb_disconnect(c);
    return;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, mask);
  const xcb_atom_t clipboard = intern(c, "CLIPBOARD");
  const xcb_atom_t utf8 = intern(c, "UTF8_STRING");
  const xcb_atom_t targets = intern(c, "TARGETS");
  const xcb_atom_t incr = intern(c, "INCR");
  const xcb_atom_t png = intern(c, "image/png");
  // Ownership is requested and then read back, a round trip that also flushes the request. owns_
  // is true only when this window is the owner.
  xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
  Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
  owns_ = owner && owner->owner == window;
  started_ = true;

  std::map<std::pair<xcb_window_t, xcb_atom_t>, Pending> pending;
  auto write_piece = [&](xcb_window_t requestor, xcb_atom_t property, Pending& transfer) {
    // Sends at most piece_ bytes from where the last piece ended. For example, 10 bytes with
    // piece_ 4 go as 4, 4 and 2, then an empty piece that marks the end.
    const std::size_t size = std::min(piece_, bytes_.size() - transfer.sent);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, transfer.type, 8,
                        static_cast<std::uint32_t>(size), bytes_.data() + transfer.sent);
    transfer.sent += size;
    transfer.finished = size == 0;
  };

  auto handle = [&](xcb_generic_event_t* raw) {
    Reply<xcb_generic_event_t> event(raw);
    // Masking with 0x7F drops the bit that marks events sent by other clients.
    const std::uint8_t kind = event->response_type & 0x7F;
    // Another client has taken the selection.
    if (kind == XCB_SELECTION_CLEAR) owns_ = false;
    if (kind == XCB_PROPERTY_NOTIFY) {
      auto* change = reinterpret_cast<xcb_property_notify_event_t*>(raw);
      auto found = pending.find({change->window, change->atom});
      // Only the requestor deleting a property that has a transfer in progress moves it on. The
      // delete of the INCR property is what brings the first piece.
      if (change->state != XCB_PROPERTY_DELETE || found == pending.end()) return;
      // After the empty piece, the requestor's next delete closes the transfer.
      if (found->second.finished) {
        pending.erase(found);
        return;
      }
      write_piece(change->window, change->atom, found->second);
      return;
    }
    if (kind != XCB_SELECTION_REQUEST) return;
    auto* request = reinterpret_cast<xcb_selection_request_event_t*>(raw);
    // Every request is counted, even under kSilent, which then sends no SelectionNotify at all.
    ++requests_;
    if (offer_ == Offer::kSilent) return;
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request->time;
    notify.requestor = request->requestor;
    notify.selection = request->selection;
    notify.target = request->target;
    // A requestor that names no property gets the reply in a property named after the target.
    notify.property = request->property == XCB_ATOM_NONE ? request->target : request->property;
    // kLatin1Only answers as STRING, kImageOnly as image/png, and any other offer as UTF8_STRING.
    const xcb_atom_t text_type = offer_ == Offer::kLatin1Only ? xcb_atom_t{XCB_ATOM_STRING} : utf8;
    const xcb_atom_t data_type = offer_ == Offer::kImageOnly ? png : text_type;
    if (request->target == targets) {
      // TARGETS lists two atoms in format 32: itself and the one data type on offer.
      const xcb_atom_t list[] = {targets, data_type};
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, notify.property, XCB_ATOM_ATOM, 32, 2,
                          list);
    } else if (request->target == data_type) {
      // Above the threshold, the requestor window is watched for property changes and the property
      // gets INCR with the total size. The pieces then follow its deletes, keyed by requestor and
      // property.
      if (bytes_.size() > incremental_above_) {
        const std::uint32_t size = static_cast<std::uint32_t>(bytes_.size());
        const std::uint32_t events[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_change_window_attributes(c, request->requestor, XCB_CW_EVENT_MASK, events);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, notify.property, incr, 32, 1,
                            &size);
        pending[{request->requestor, notify.property}] = Pending{data_type};
      } else {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, notify.property, data_type, 8,
                            static_cast<std::uint32_t>(bytes_.size()), bytes_.data());
      }
    } else {
      notify.property = XCB_ATOM_NONE;  // a form this owner does not offer
    }
    // The notification goes straight to the requestor window with no event mask, so only that
    // client receives it.
    xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  };

  for (;;) {
    // Flushes before each wait so that no request stays unsent while the thread is blocked.
    xcb_flush(c);
    // Events already read (xcb may read while it writes) come first.
    xcb_generic_event_t* raw = xcb_poll_for_queued_event(c);
    if (raw == nullptr) {
      // Blocks with no timeout on both the X socket and the stop pipe. A readable stop pipe ends
      // the loop before any further event is handled.
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (fds[1].revents != 0) break;
      raw = xcb_poll_for_event(c);
    }
    if (raw != nullptr) handle(raw);
    // A broken connection also ends the loop; the window is destroyed either way.
    if (xcb_connection_has_error(c) != 0) break;
  }
  xcb_destroy_window(c, window);
  xcb_disconnect(c);
}

void clear_clipboard_owner() {
  xcb_connection_t* c = connect();
  if (xcb_connection_has_error(c) == 0) {
    // Only the owner may give it up, so take it first.
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t clipboard = intern(c, "CLIPBOARD");
    // Setting the owner to none right after taking it leaves the clipboard unowned.
    xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
    xcb_set_selection_owner(c, XCB_WINDOW_NONE, clipboard, XCB_CURRENT_TIME);
    // The input-focus round trip makes sure the server has handled both requests before the
    // disconnect; its reply is only freed.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  xcb_disconnect(c);
}

}  // namespace clipboard_test
