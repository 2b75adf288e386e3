#include "session/session_kinds.hpp"

#include <gtest/gtest.h>

namespace marvolt::session {
namespace {

TEST(SessionKinds, RegisterReplaceLookUpAndRemove) {
  EXPECT_EQ(lookup_session_kind("k-1"), SessionKind::NotRegistered);
  EXPECT_EQ(static_cast<int>(SessionKind::NotRegistered), 4);
  register_session_kind("k-1", SessionKind::LocalTerminal);
  register_session_kind("k-1", SessionKind::Ssh);  // a re-creation keeps one entry, the last kind
  EXPECT_EQ(lookup_session_kind("k-1"), SessionKind::Ssh);
  EXPECT_EQ(lookup_session_kind("K-1"), SessionKind::NotRegistered);  // byte for byte
  EXPECT_EQ(lookup_session_kind("k-1 "), SessionKind::NotRegistered);
  register_session_kind(std::string("k\0z", 3), SessionKind::Telnet);
  EXPECT_EQ(lookup_session_kind(std::string("k\0z", 3)), SessionKind::Telnet);
  EXPECT_EQ(lookup_session_kind("k"), SessionKind::NotRegistered);
  EXPECT_TRUE(remove_session_kind("k-1"));
  EXPECT_FALSE(remove_session_kind("k-1"));
  EXPECT_EQ(lookup_session_kind("k-1"), SessionKind::NotRegistered);
  EXPECT_TRUE(remove_session_kind(std::string("k\0z", 3)));
}

}  // namespace
}  // namespace marvolt::session
