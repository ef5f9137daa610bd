/*
 * Implements POSIX path text operations by splitting on '/' into non-empty segments and rebuilding
 * strings. normalize is the core: join and resolve concatenate their parts and pass the result
 * through it. dirname, basename and extname work on the last part after trailing separators are
 * trimmed.
 */
#include "framework/plugins/path_ops.hpp"

namespace fw::path_ops {
namespace {

// Empty pieces are dropped, so "//a///b/" gives ["a","b"]. The loop runs until start passes the
// size, so a last piece without a trailing slash is still taken.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Keeps a lone "/" so the root is not trimmed to nothing.
std::string_view trim_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string_view last_part(std::string_view path) {
  path = trim_trailing_separators(path);
  if (path == "/") return {};
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool is_absolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> kept;
  for (std::string_view part : segments(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // At the root of an absolute path, ".." has nothing to climb and is dropped, so "/a/../.."
      // gives "/". A relative "a/../../b/" gives "../b/".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(part);  // a relative path may climb above its start
      }
      continue;
    }
    kept.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  // When nothing is left, "/" stays the root, a trailing slash yields "./", and anything else
  // yields ".".
  if (out.empty()) return absolute ? "/" : (trailing ? "./" : ".");
  if (trailing && out != "/") out += '/';
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string combined;
  bool absolute = false;
  // Walks from the right and stops at the first absolute part: ["/x","/z","w"] gives "/z/w"
  // without using cwd.
  for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    combined = combined.empty() ? *it : *it + "/" + combined;
    absolute = is_absolute(*it);
  }
  if (!absolute) combined = combined.empty() ? std::string(cwd) : std::string(cwd) + "/" + combined;
  std::string out = normalize(combined);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string dirname(std::string_view path) {
  path = trim_trailing_separators(path);
  if (path.empty()) return ".";
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // For "a//b" the slash at index 2 leaves "a/", which is trimmed to "a". For "/a" the parent is
  // empty, so the root is returned.
  std::string_view parent = trim_trailing_separators(path.substr(0, slash));
  return parent.empty() ? "/" : std::string(parent);
}

std::optional<std::string> basename(std::string_view path, std::optional<std::string_view> ext) {
  std::string_view name = last_part(path);
  if (name.empty()) return std::nullopt;
  // The suffix is removed only when something remains: basename(".txt", ".txt") keeps ".txt".
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) {
    name.remove_suffix(ext->size());
  }
  return std::string(name);
}

std::optional<std::string> extname(std::string_view path) {
  std::string_view name = last_part(path);
  if (name.empty() || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // A dot at index 0 (".bashrc") or at the end ("a.") gives no extension; "a.tar.gz" gives "gz".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

}  // namespace fw::path_ops
