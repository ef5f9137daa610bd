#pragma once
// Who is on the other end of a loopback connection: the system's socket
// tables name the user that owns the peer's socket.

#include <cstdint>
#include <optional>
#include <string_view>

#include "native_capture/loopback_socket.hpp"

namespace native_capture {

// Both ends of a TCP connection as the kernel's tables write them: addresses
// in network byte order, ports in host order.
struct TcpEnds {
  std::uint32_t local_address = 0;
  std::uint16_t local_port = 0;
  std::uint32_t remote_address = 0;
  std::uint16_t remote_port = 0;
};

// The ends of an accepted IPv4 connection, from our side.
std::optional<TcpEnds> connection_ends(const SocketFd& connection);

// The owner of the peer's socket (the one whose local end is our remote end)
// by the kernel's socket diagnostics; nothing when they cannot say.
std::optional<std::uint32_t> peer_user_id_by_diag(const TcpEnds& ends);

// The same, read from the text of /proc/net/tcp (`ipv6` false) or
// /proc/net/tcp6 (`ipv6` true, where IPv4 peers appear mapped).
std::optional<std::uint32_t> peer_user_id_in_proc_table(std::string_view table, const TcpEnds& ends,
                                                        bool ipv6);

// Where the owner is looked up, in order; tests replace them.
struct PeerOwnerSources {
  std::optional<std::uint32_t> (*diag)(const TcpEnds&) = &peer_user_id_by_diag;
  std::optional<std::uint32_t> (*proc)(const TcpEnds&) = nullptr;  // null: the real /proc tables
};

// The user id owning the peer socket of an accepted IPv4 loopback connection;
// nothing when no source can say.
std::optional<std::uint32_t> peer_user_id(const SocketFd& connection, const PeerOwnerSources& sources = {});

// True only when the peer is known to belong to this user: a peer whose owner
// cannot be found is refused.
bool peer_is_this_user(const SocketFd& connection, const PeerOwnerSources& sources = {});

}  // namespace native_capture
