// The monitor's check of a sample and the preview of an invalid one. Checks: the reason and
// the check agree; the preview is at most 600 bytes of input (twice that once written out),
// holds no line break, and is valid UTF-8 whenever the input is.
#include "monitor/sample_check.hpp"
#include "runtime/utf8.hpp"

#include <cstdlib>

using namespace marvolt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (monitor::is_valid_sample(text) == monitor::invalid_reason(text).has_value()) std::abort();
  const std::string preview = monitor::sample_preview(text);
  if (preview.size() > 2 * monitor::kPreviewBytes) std::abort();
  if (preview.find_first_of("\r\n") != std::string::npos) std::abort();
  if (utf8::is_valid(text) && !utf8::is_valid(preview)) std::abort();
  return 0;
}
