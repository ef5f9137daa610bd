#pragma once
// Native objects that pages hold by number (images, menus, tray icons): a
// table from resource id to object, shared by the plugins that make them and
// the "resources" plugin that frees them.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/backend.hpp"

namespace fw {

class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<Resource> resource);

  template <class T>
  OpResult<std::shared_ptr<T>> get(std::uint32_t rid) const {
    auto found = find(rid);
    if (!found) return std::unexpected(found.error());
    auto typed = std::dynamic_pointer_cast<T>(*found);
    if (!typed) return std::unexpected("resource id " + std::to_string(rid) + " is not of the expected kind");
    return typed;
  }

  // Drops the table's hold; the object lives on while something else uses it.
  OpResult<> close(std::uint32_t rid);
  std::size_t size() const;

 private:
  OpResult<std::shared_ptr<Resource>> find(std::uint32_t rid) const;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<Resource>> resources_;
  std::uint32_t next_ = 1;
};

}  // namespace fw
