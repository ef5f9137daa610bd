#pragma once
// Who is on the other end of a loopback connection: the system's socket
// tables name the user that owns the peer's socket.

#include <cstdint>
#include <optional>

#include "native_capture/loopback_socket.hpp"

namespace native_capture {

// The user id owning the peer socket of an accepted IPv4 loopback connection;
// nothing when the system cannot say.
std::optional<std::uint32_t> peer_user_id(const SocketFd& connection);

// False only when the peer is known to belong to another user.
bool peer_is_this_user(const SocketFd& connection);

}  // namespace native_capture
