// Managed state: values registered once (by the setup hook, say) and looked
// up by their type afterwards. Registration and lookup happen on the main
// thread or before any worker reads; the values themselves guard their own
// concurrent use (DbState carries its own mutex).
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace framework {

class StateRegistry {
 public:
  // Registering a type twice keeps the first value, so a value handed out
  // earlier never dangles. Answers whether the value was taken.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // nullptr when no value of this type was registered.
  template <typename T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace framework
