// Owners of GLib memory and GObject references, so no code path has to
// remember an unref or a free. Move-only: no copy can release twice.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>

namespace common {

template <typename T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller owns (a "transfer full" return).
  explicit GRef(T* p) : p_(p) {}
  static GRef adopt(T* p) { return GRef(p); }
  // Adds a reference of its own.
  static GRef retain(T* p) {
    if (p) g_object_ref(p);
    return GRef(p);
  }
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() { reset(); }

  void reset() {
    if (p_) g_object_unref(p_);
    p_ = nullptr;
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Frees with the library's own function: GOwned<GBytes, g_bytes_unref>.
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
template <typename T, auto Free>
using GOwned = std::unique_ptr<T, FreeWith<Free>>;

// A string GLib handed over (g_free).
using GChars = GOwned<char, g_free>;

}  // namespace common
