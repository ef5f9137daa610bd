#include "native_capture/loopback_peer.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace native_capture {
namespace {

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

bool ipv4_address(int fd, bool peer, sockaddr_in& address) {
  socklen_t size = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  int rc = peer ? ::getpeername(fd, raw, &size) : ::getsockname(fd, raw, &size);
  return rc == 0 && address.sin_family == AF_INET;
}

}  // namespace

std::optional<std::uint32_t> peer_user_id(const SocketFd& connection) {
  sockaddr_in local{};
  sockaddr_in remote{};
  if (!ipv4_address(connection.get(), false, local) || !ipv4_address(connection.get(), true, remote)) {
    return std::nullopt;
  }

  SocketFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag.valid()) return std::nullopt;
  timeval timeout{0, 100'000};
  ::setsockopt(diag.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  // The peer's socket has the peer's address as its source and ours as its
  // destination.
  DiagRequest message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = remote.sin_port;
  message.request.id.idiag_dport = local.sin_port;
  message.request.id.idiag_src[0] = remote.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = local.sin_addr.s_addr;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
    return std::nullopt;
  }

  alignas(nlmsghdr) std::array<char, 8192> reply{};
  ssize_t received = ::recv(diag.get(), reply.data(), reply.size(), 0);
  if (received <= 0) return std::nullopt;
  auto length = static_cast<unsigned int>(received);
  for (auto* header = reinterpret_cast<nlmsghdr*>(reply.data()); NLMSG_OK(header, length);
       header = NLMSG_NEXT(header, length)) {
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
    const auto* entry = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    if (entry->id.idiag_sport == remote.sin_port && entry->id.idiag_dport == local.sin_port) {
      return entry->idiag_uid;
    }
  }
  return std::nullopt;
}

bool peer_is_this_user(const SocketFd& connection) {
  auto owner = peer_user_id(connection);
  return !owner || *owner == static_cast<std::uint32_t>(::geteuid());
}

}  // namespace native_capture
