/*
 * Lists and inspects the machine's processes by reading /proc. snapshot walks the numeric entries
 * of /proc and builds one entry per process from two sources: the process's stat file gives its
 * parent id and kernel short name, and its exe link gives the executable's file name.
 * is_in_process_tree reads the stat files from a process upwards, one parent link at a time, until
 * it reaches the given root.
 */
#include "platform/audio/proc_process_table.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

#include "base/text.hpp"

namespace platform {
namespace {

// Names that do not parse, 0, and values above UINT32_MAX are rejected, so only nonzero 32-bit ids
// are read further.
std::optional<std::uint32_t> parse_id(std::string_view text) {
  auto value = base::parse_u64(text);
  if (!value || *value == 0 || *value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<StatFields> read_stat(std::uint32_t id) {
  std::ifstream file("/proc/" + std::to_string(id) + "/stat");
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return parse_proc_stat(text.str());
}

// The executable's file name; the kernel's short name (at most 15 bytes) when
// the link cannot be read, as for other users' processes.
std::string executable_name(std::uint32_t id, const std::string& comm) {
  std::string link = "/proc/" + std::to_string(id) + "/exe";
  char target[PATH_MAX];
  // One byte is left spare and readlink writes no terminator, so the returned length is what
  // bounds the path.
  ssize_t length = ::readlink(link.c_str(), target, sizeof(target) - 1);
  if (length <= 0) return base::sanitize_utf8(comm);
  std::string_view path(target, static_cast<std::size_t>(length));
  constexpr std::string_view kDeleted = " (deleted)";
  // The kernel adds this suffix to the link when the executable file has been removed, so the name
  // stays the bare file name.
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  auto slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return base::sanitize_utf8(path);
}

}  // namespace

std::optional<StatFields> parse_proc_stat(std::string_view text) {
  // The name may hold anything, line breaks and ')' included: the fields
  // after it begin after the text's last ')'.
  auto open = text.find('(');
  auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  // For "12 (a) b) S 1 ...", close is the ')' after b, so rest is " S 1 ...", which gives state S
  // and parent 1, and comm is "a) b".
  std::istringstream rest{std::string(text.substr(close + 1))};
  std::string state;
  long long parent = -1;
  // A parent of 0 is accepted; it marks a process with no parent.
  if (!(rest >> state >> parent) || parent < 0 || parent > UINT32_MAX) return std::nullopt;
  return StatFields{std::string(text.substr(open + 1, close - open - 1)), static_cast<std::uint32_t>(parent)};
}

std::optional<ProcessEntry> read_proc_process(std::uint32_t id) {
  auto stat = read_stat(id);
  if (!stat) return std::nullopt;
  return ProcessEntry{id, stat->parent_id, executable_name(id, stat->comm)};
}

bool is_in_process_tree(std::uint32_t id, std::uint32_t root, int max_depth) {
  std::uint32_t current = id;
  // There are max_depth + 1 checks: with the default 48, the id itself and up to 48 ancestors are
  // compared with root.
  for (int step = 0; step <= max_depth; ++step) {
    if (current == root) return true;
    auto stat = read_stat(current);
    // A stat that cannot be read, a process without a parent, or a process that is its own parent
    // ends the walk as not in the tree, which also keeps a self-link from looping.
    if (!stat || stat->parent_id == 0 || stat->parent_id == current) return false;
    current = stat->parent_id;
  }
  return false;
}

std::uint32_t ProcProcessTable::current_process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

std::vector<ProcessEntry> ProcProcessTable::snapshot() {
  std::vector<ProcessEntry> table;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
  if (!dir) return table;
  errno = 0;
  while (dirent* entry = ::readdir(dir.get())) {
    auto id = parse_id(entry->d_name);
    if (!id) continue;
    // A process that ends while the table is read is simply left out.
    if (auto process = read_proc_process(*id)) table.push_back(std::move(*process));
  }
  return table;
}

}  // namespace platform
