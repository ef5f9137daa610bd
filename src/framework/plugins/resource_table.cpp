#include "framework/plugins/resource_table.hpp"

namespace fw {
namespace {

std::string invalid(std::uint32_t rid) {
  return "resource id " + std::to_string(rid) + " is invalid";
}

}  // namespace

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Ids are never reused, so a stale id cannot reach a newer object.
  const std::uint32_t rid = next_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

OpResult<std::shared_ptr<Resource>> ResourceTable::find(std::uint32_t rid) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = resources_.find(rid);
  if (found == resources_.end()) return std::unexpected(invalid(rid));
  return found->second;
}

OpResult<> ResourceTable::close(std::uint32_t rid) {
  std::shared_ptr<Resource> gone;  // destroyed after the lock is released
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = resources_.find(rid);
  if (found == resources_.end()) return std::unexpected(invalid(rid));
  gone = std::move(found->second);
  resources_.erase(found);
  return {};
}

std::size_t ResourceTable::size() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return resources_.size();
}

}  // namespace fw
