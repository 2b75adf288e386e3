#include "shell/gtk/gtk_backend.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace marvolt::shell::gtk {
namespace {

// Each frame reaches the page as one call with the frame as a string literal, escaped as the
// JSON writer escapes it, whatever its size and however many of its characters need escaping
// (the script's room grows past what was reserved).
TEST(ReceiveScript, EachFrameIsOneCallWithItsTextEscaped) {
  const std::string frames[] = {
      R"({"kind":"reply","id":1,"ok":true,"value":"a\"b\\c"})",
      std::string("\x01\n\t\x1f", 4) + "\xe4\xb8\xad\xe2\x80\xa8",
      "",
      std::string(3 << 20, 'Q'),
      std::string(300'000, '"'),
  };
  const std::vector<std::string_view> texts(std::begin(frames), std::end(frames));
  std::string want;
  for (const auto& f : frames) {
    want += "try{window.__marvoltReceive(" + boost::json::serialize(boost::json::string(f)) + ")}catch(e){}\n";
  }
  EXPECT_EQ(receive_script(texts), want);
  EXPECT_EQ(receive_script({}), "");
}

}  // namespace
}  // namespace marvolt::shell::gtk
