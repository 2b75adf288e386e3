#include "ssh_protocol/secure_buffer.hpp"

#include <string.h>  // explicit_bzero
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace vaska {
namespace {

// Locking is a best effort: it fails quietly past the process's lock limit.
constexpr std::size_t kLockLimit = 1 << 20;

// Locked blocks of a power-of-two size, wiped, kept for reuse: locking and unlocking cost
// two system calls and a split of the process's memory map each time, which a buffer per
// received packet would otherwise pay at every packet. The pool holds a few MiB at most;
// beyond that blocks are unlocked and freed as before.
class LockedPool {
 public:
  static constexpr std::size_t kMinBlock = 64;
  static constexpr std::size_t kMaxPooledBytes = 4u << 20;

  static std::size_t block_size(std::size_t n) { return std::bit_ceil(std::max(n, kMinBlock)); }

  // A locked block of exactly `size` bytes (a block_size), or null.
  void* take(std::size_t size) {
    std::lock_guard l(mutex_);
    auto& list = free_[index(size)];
    if (list.empty()) return nullptr;
    void* p = list.back();
    list.pop_back();
    pooled_ -= size;
    return p;
  }
  // Keeps a wiped, locked block; false when the pool is full (the caller frees it).
  bool give(void* p, std::size_t size) {
    std::lock_guard l(mutex_);
    if (pooled_ + size > kMaxPooledBytes) return false;
    free_[index(size)].push_back(p);
    pooled_ += size;
    return true;
  }

 private:
  static std::size_t index(std::size_t size) { return static_cast<std::size_t>(std::countr_zero(size)); }
  std::mutex mutex_;
  std::array<std::vector<void*>, 21> free_;  // 64 B .. 1 MiB
  std::size_t pooled_ = 0;
};

LockedPool& pool() {
  // Never destroyed: buffers may be released during static destruction.
  static auto* p = new LockedPool();
  return *p;
}

// explicit_bzero gives the guarantee OPENSSL_cleanse gives (the stores are never
// optimised away) at memset speed; OPENSSL_cleanse's store loop costs about sixteen times
// as much, which matters when every 32 KiB packet is wiped.
void wipe(void* p, std::size_t n) {
  if (n != 0) explicit_bzero(p, n);
}

}  // namespace

SecureBuffer::SecureBuffer(std::size_t n) {
  resize(n);
}

SecureBuffer::SecureBuffer(std::span<const std::uint8_t> bytes) { append(bytes); }

SecureBuffer::SecureBuffer(std::string_view bytes) { append(bytes); }

SecureBuffer::SecureBuffer(const SecureBuffer& other) { append(other.span()); }

SecureBuffer& SecureBuffer::operator=(const SecureBuffer& other) {
  if (this != &other) {
    clear();
    append(other.span());
  }
  return *this;
}

SecureBuffer::SecureBuffer(SecureBuffer&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_), locked_(other.locked_) {
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
  other.locked_ = false;
}

SecureBuffer& SecureBuffer::operator=(SecureBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    locked_ = other.locked_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
    other.locked_ = false;
  }
  return *this;
}

SecureBuffer::~SecureBuffer() { release(); }

void SecureBuffer::release() {
  if (data_ == nullptr) return;
  wipe(data_, capacity_);
  if (!locked_ || !pool().give(data_, capacity_)) {
    if (locked_) munlock(data_, capacity_);
    std::free(data_);
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
  locked_ = false;
}

void SecureBuffer::grow(std::size_t at_least) {
  std::size_t cap = std::max<std::size_t>({at_least, capacity_ * 2, LockedPool::kMinBlock});
  std::uint8_t* fresh = nullptr;
  bool locked = false;
  if (cap <= kLockLimit) {
    cap = LockedPool::block_size(cap);
    fresh = static_cast<std::uint8_t*>(pool().take(cap));
    locked = fresh != nullptr;
  }
  if (fresh == nullptr) {
    fresh = static_cast<std::uint8_t*>(std::malloc(cap));
    if (fresh == nullptr) throw std::bad_alloc();
    locked = cap <= kLockLimit && mlock(fresh, cap) == 0;
  }
  if (size_ > 0) std::memcpy(fresh, data_, size_);
  const std::size_t keep = size_;
  release();
  size_ = keep;
  data_ = fresh;
  capacity_ = cap;
  locked_ = locked;
}

void SecureBuffer::reserve(std::size_t n) {
  if (n > capacity_) grow(n);
}

void SecureBuffer::truncate(std::size_t n) {
  if (n >= size_) return;
  wipe(data_ + n, size_ - n);
  size_ = n;
}

void SecureBuffer::resize(std::size_t n) {
  if (n <= size_) {
    truncate(n);
    return;
  }
  std::size_t old = size_;
  resize_uninitialized(n);
  std::memset(data_ + old, 0, n - old);
}

void SecureBuffer::resize_uninitialized(std::size_t n) {
  if (n <= size_) {
    truncate(n);
    return;
  }
  if (n > capacity_) grow(n);
  size_ = n;
}

void SecureBuffer::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (size_ + bytes.size() > capacity_) {
    // The bytes may come from this very buffer: find them again after the move.
    const bool inside = data_ != nullptr && bytes.data() >= data_ && bytes.data() < data_ + size_;
    const std::size_t offset = inside ? static_cast<std::size_t>(bytes.data() - data_) : 0;
    grow(size_ + bytes.size());
    if (inside) bytes = std::span<const std::uint8_t>(data_ + offset, bytes.size());
  }
  std::memmove(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

}  // namespace vaska
