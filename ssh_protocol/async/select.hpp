#pragma once
// A fair wait over several sources. Each wait starts its scan at a randomly chosen source
// and returns the index of the first ready one; the others are left as they are (nothing is
// taken from them), so a source can never starve the rest. Null entries never become ready.
//
//   Select sel;
//   std::array<Source*, 3> sources{&packets, timer_or_null, &requests};
//   auto i = co_await sel.wait(sources);   // nullopt only when cancelled

#include "ssh_protocol/async/notify.hpp"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <random>
#include <span>

namespace vaska::async {

class Select {
 public:
  Select();
  asio::awaitable<std::optional<std::size_t>> wait(std::span<Source* const> sources);

  // The scan order's first index for the next wait (tests pin it).
  void set_seed(std::uint64_t seed) { rng_.seed(seed); }

 private:
  Notify notify_;
  std::minstd_rand rng_;
  std::optional<asio::steady_timer> timer_;  // made by the first wait with a deadline
  std::chrono::steady_clock::time_point armed_{};
};

}  // namespace vaska::async
