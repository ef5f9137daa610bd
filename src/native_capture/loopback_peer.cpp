/*
 * Finds which user owns the other end of an accepted IPv4 loopback TCP connection. connection_ends
 * reads both ends from our socket. peer_user_id first asks the kernel's socket diagnostics over
 * netlink, then falls back to the text of /proc/net/tcp and /proc/net/tcp6. Both lookups search
 * for the peer's own socket, whose local end is our remote end, so every match swaps the two ends.
 */
#include "native_capture/loopback_peer.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace native_capture {
namespace {

// One netlink datagram: the header directly followed by the request, sent as one block whose
// length is nlmsg_len.
struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

// Fails on a system error and also when the address is not IPv4, so IPv6 connections yield no
// ends.
bool ipv4_address(int fd, bool peer, sockaddr_in& address) {
  socklen_t size = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  int rc = peer ? ::getpeername(fd, raw, &size) : ::getsockname(fd, raw, &size);
  return rc == 0 && address.sin_family == AF_INET;
}

// The tables print each 32-bit word of an address as the machine stores it.
std::string table_word(std::uint32_t network_order) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", network_order);
  return text;
}

// For tcp6 an IPv4 end appears mapped as two zero words, the 0000FFFF word, then the IPv4 word;
// the port is four hex digits of the host-order value, e.g. 8080 gives 1F90.
std::string table_end(std::uint32_t address, std::uint16_t port, bool ipv6) {
  char port_text[5];
  std::snprintf(port_text, sizeof port_text, "%04X", port);
  std::string prefix = ipv6 ? "0000000000000000" + table_word(htonl(0x0000ffffu)) : "";
  return prefix + table_word(address) + ":" + port_text;
}

// Hex digits may appear in either case, so ASCII letters are folded before comparing.
bool equals_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// The first file that opens and holds a matching row wins; files that cannot be opened are
// skipped.
std::optional<std::uint32_t> peer_user_id_in_proc_files(const TcpEnds& ends) {
  for (auto [path, ipv6] : {std::pair{"/proc/net/tcp", false}, std::pair{"/proc/net/tcp6", true}}) {
    std::ifstream file(path);
    if (!file) continue;
    std::stringstream text;
    text << file.rdbuf();
    if (auto owner = peer_user_id_in_proc_table(text.str(), ends, ipv6)) return owner;
  }
  return std::nullopt;
}

}  // namespace

// Addresses stay in network order and ports become host order, the form TcpEnds holds.
std::optional<TcpEnds> connection_ends(const SocketFd& connection) {
  sockaddr_in local{};
  sockaddr_in remote{};
  if (!ipv4_address(connection.get(), false, local) || !ipv4_address(connection.get(), true, remote)) {
    return std::nullopt;
  }
  return TcpEnds{local.sin_addr.s_addr, ntohs(local.sin_port), remote.sin_addr.s_addr,
                 ntohs(remote.sin_port)};
}

std::optional<std::uint32_t> peer_user_id_by_diag(const TcpEnds& ends) {
  SocketFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag.valid()) return std::nullopt;
  // Caps the wait for the reply at 100 ms; the setsockopt result is ignored.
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
  // Every TCP state is accepted, so the peer's socket is found whatever state it is in.
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = htons(ends.remote_port);
  message.request.id.idiag_dport = htons(ends.local_port);
  // IPv4 uses only the first word of each address array.
  message.request.id.idiag_src[0] = ends.remote_address;
  message.request.id.idiag_dst[0] = ends.local_address;
  // Without a cookie the kernel matches on addresses and ports alone.
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  // A zeroed sockaddr_nl addresses the kernel; a short or failed send gives nothing.
  if (::sendto(diag.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
    return std::nullopt;
  }

  alignas(nlmsghdr) std::array<char, 8192> reply{};
  // Only one reply datagram is read.
  ssize_t received = ::recv(diag.get(), reply.data(), reply.size(), 0);
  if (received <= 0) return std::nullopt;
  auto length = static_cast<unsigned int>(received);
  for (auto* header = reinterpret_cast<nlmsghdr*>(reply.data()); NLMSG_OK(header, length);
       header = NLMSG_NEXT(header, length)) {
    // Any other message type, such as an error reply, ends the search with nothing.
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
    const auto* entry = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    // Only the ports are checked again, in network order.
    if (entry->id.idiag_sport == htons(ends.remote_port) && entry->id.idiag_dport == htons(ends.local_port)) {
      return entry->idiag_uid;
    }
  }
  return std::nullopt;
}

// Finds the row whose local column is the peer's end and whose remote column is ours, and returns
// that row's uid column.
std::optional<std::uint32_t> peer_user_id_in_proc_table(std::string_view table, const TcpEnds& ends,
                                                        bool ipv6) {
  // The peer's row has its own end first and ours second.
  const std::string peer_end = table_end(ends.remote_address, ends.remote_port, ipv6);
  const std::string our_end = table_end(ends.local_address, ends.local_port, ipv6);
  bool header = true;
  while (!table.empty()) {
    std::size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
    // The first line is the column header.
    if (std::exchange(header, false)) continue;
    // sl local rem st queues timer retransmits uid ...
    std::array<std::string_view, 8> fields{};
    std::size_t count = 0;
    std::size_t at = 0;
    while (count < fields.size() && at < line.size()) {
      while (at < line.size() && line[at] == ' ') ++at;
      std::size_t stop = line.find(' ', at);
      if (stop == std::string_view::npos) stop = line.size();
      // Runs of blanks are skipped, so no empty field is counted.
      if (stop > at) fields[count++] = line.substr(at, stop - at);
      at = stop;
    }
    // Rows with fewer than eight fields, up to uid, are skipped.
    if (count < fields.size()) continue;
    if (!equals_folded(fields[1], peer_end) || !equals_folded(fields[2], our_end)) continue;
    std::uint32_t uid = 0;
    auto [ptr, error] = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
    // A uid that is not wholly decimal gives nothing instead of trying later rows.
    if (error != std::errc() || ptr != fields[7].data() + fields[7].size()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> peer_user_id(const SocketFd& connection, const PeerOwnerSources& sources) {
  auto ends = connection_ends(connection);
  if (!ends) return std::nullopt;
  // A diag result of nothing falls through to the proc source; a null proc source means the real
  // /proc files.
  if (sources.diag != nullptr) {
    if (auto owner = sources.diag(*ends)) return owner;
  }
  return sources.proc != nullptr ? sources.proc(*ends) : peer_user_id_in_proc_files(*ends);
}

bool peer_is_this_user(const SocketFd& connection, const PeerOwnerSources& sources) {
  auto owner = peer_user_id(connection, sources);
  // Compared with the effective user id.
  return owner && *owner == static_cast<std::uint32_t>(::geteuid());
}

}  // namespace native_capture
