#pragma once
// SecureBuffer: the growable byte buffer of the SSH library for packets, identification
// data, transcripts and key material. Its contents are wiped whenever
// they are dropped: on clear, shrink, reallocation and destruction (explicit_bzero, which
// the compiler may not drop). Memory is locked out
// of swap with mlock where that succeeds (never fatal). clear() keeps the capacity, so a
// packet buffer reused for every packet stops allocating once it has reached its size.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace vaska {

class SecureBuffer {
 public:
  SecureBuffer() = default;
  explicit SecureBuffer(std::size_t n);  // n zero bytes
  explicit SecureBuffer(std::span<const std::uint8_t> bytes);
  explicit SecureBuffer(std::string_view bytes);
  SecureBuffer(const SecureBuffer& other);
  SecureBuffer& operator=(const SecureBuffer& other);
  SecureBuffer(SecureBuffer&& other) noexcept;
  SecureBuffer& operator=(SecureBuffer&& other) noexcept;
  ~SecureBuffer();

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }

  std::span<std::uint8_t> span() { return {data_, size_}; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }
  operator std::span<const std::uint8_t>() const { return span(); }  // NOLINT
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }

  // Wipes the contents; keeps the memory.
  void clear() { truncate(0); }
  // Empties without wiping, for contents that are public anyway (sealed packets once they
  // have been written out). Keeps the memory.
  void discard() { size_ = 0; }
  // Cuts to n bytes (n <= size), wiping what is cut off.
  void truncate(std::size_t n);
  // Grows with zero bytes or truncates.
  void resize(std::size_t n);
  // Grows without initialising the new bytes (they are overwritten by the caller).
  void resize_uninitialized(std::size_t n);
  void reserve(std::size_t n);

  void push_back(std::uint8_t b) {
    if (size_ == capacity_) grow(size_ + 1);
    data_[size_++] = b;
  }
  void append(std::span<const std::uint8_t> bytes);
  void append(std::string_view bytes) {
    append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  // Appends n bytes and returns a pointer to them (uninitialised).
  std::uint8_t* extend(std::size_t n) {
    if (size_ + n > capacity_) grow(size_ + n);
    std::uint8_t* p = data_ + size_;
    size_ += n;
    return p;
  }

  friend bool operator==(const SecureBuffer& a, const SecureBuffer& b) {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
  }

 private:
  void grow(std::size_t at_least);
  void release();

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool locked_ = false;
};

}  // namespace vaska
