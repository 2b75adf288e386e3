#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace marvolt::runtime {
namespace {

TEST(ConnectionLanes, LeasesSpreadConnectionsAndKeepOneKeyOnOneLane) {
  // As many connections as there are lanes each get a thread of their own, whatever their
  // names hash to; a second lease of a name (a reconnect while the old one ends) and the
  // lookup by name give the same lane; once every lease is gone the name falls back.
  std::vector<std::unique_ptr<LaneLease>> leases;
  std::set<const boost::asio::io_context*> used;
  const auto lanes = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < lanes; ++i) {
    leases.push_back(std::make_unique<LaneLease>("session-" + std::to_string(i)));
    used.insert(&leases.back()->lane());
  }
  EXPECT_EQ(used.size(), lanes);
  for (unsigned i = 0; i < lanes; ++i)
    EXPECT_EQ(&connection_lane("session-" + std::to_string(i)), &leases[i]->lane());

  auto again = std::make_unique<LaneLease>("session-3");
  EXPECT_EQ(&again->lane(), &leases[3]->lane());
  leases[3].reset();
  EXPECT_EQ(&connection_lane("session-3"), &again->lane());

  // The lane freed by another name is the one a new name gets.
  const auto* freed = &leases[5]->lane();
  leases[5].reset();
  EXPECT_EQ(&LaneLease("newcomer").lane(), freed);
}

}  // namespace
}  // namespace marvolt::runtime
