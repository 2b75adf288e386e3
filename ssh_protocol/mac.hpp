#pragma once
// Message authentication codes of the transport: HMAC-SHA1/SHA2-256/SHA2-512 and their
// encrypt-then-MAC forms (the same tag; `is_etm` tells the packet protection which bytes
// it covers), plus "none". The table is process-wide and read-only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace vaska {

// Per-direction MAC instance: owns its key copy and a reusable OpenSSL context.
class PacketMac {
 public:
  virtual ~PacketMac() = default;
  virtual std::size_t mac_length() const = 0;
  virtual bool is_etm() const = 0;
  // HMAC(key, u32 sequence_number || data) into out (exactly mac_length() bytes).
  virtual void compute_mac(std::uint32_t sequence_number, std::span<const std::uint8_t> data,
                           std::span<std::uint8_t> out) = 0;
  // Constant-time comparison; a tag of another length never matches.
  virtual bool verify_mac(std::uint32_t sequence_number, std::span<const std::uint8_t> data,
                          std::span<const std::uint8_t> tag) = 0;
};

class MacMethod {
 public:
  virtual ~MacMethod() = default;
  virtual std::size_t key_length() const = 0;
  virtual std::unique_ptr<PacketMac> new_mac(std::span<const std::uint8_t> key) const = 0;
};

// The MAC of this wire name, or null. Names are compared exactly.
const MacMethod* find_mac(std::string_view name);
// All names of the table (for tests and listings).
std::vector<std::string_view> mac_algorithm_names();

}  // namespace vaska
