#pragma once
// One owner for the integer-like handles of C interfaces (file descriptors, sockets): closed when
// the owner goes, moved but never copied.

#include <utility>

namespace qen {

// Traits: `Handle`, the value `none` that owns nothing, and `close(Handle)`.
template <typename Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  explicit UniqueHandle(Handle handle = Traits::none) noexcept : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  Handle get() const { return handle_; }
  Handle release() { return std::exchange(handle_, Traits::none); }
  void reset(Handle handle = Traits::none) {
    const Handle old = std::exchange(handle_, handle);
    if (old != Traits::none) (void)Traits::close(old);
  }
  // Closes now and returns what the close reported: on some file systems a failed write shows only
  // here, so a writer that must know asks for it instead of leaving it to the destructor.
  auto close() { return Traits::close(release()); }

 private:
  Handle handle_;
};

}  // namespace qen
