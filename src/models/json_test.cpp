/*
 * Pins down the JSON layer by exact strings: which values the readers accept, how a refusal is
 * worded, and which bytes the writer produces. Typed reads take two routes. One parses with
 * Boost.JSON into a tree and calls read_value, whose errors carry no position; the other hands raw
 * text to parse_text or read_text, whose errors end in a line and column. Writing goes through
 * write_value and then serialize, and the round-trip cases feed that output back through the first
 * route.
 */
#include "models/json.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace marvolt::models {
namespace {

// Boost's parse throws on malformed text, so inputs given to this helper must be valid JSON;
// malformed ones go to parse_text instead.
json::value parse(std::string_view text) { return boost::json::parse(text); }

// Folds both outcomes into one string, so that a table row can expect either. On success the value
// is dropped, which is why checks that care about the value dereference the result of read_value
// themselves.
template <class T>
std::string error_of(std::string_view text) {
  auto r = read_value<T>(parse(text));
  return r ? std::string("<ok>") : r.error();
}

struct ReadCase {
  const char* input;
  const char* error;
};

// Notation decides the kind before the range is looked at: 2e1 equals 20 yet is refused as
// floating point, while 65536 is an integer and fails on its value. A wrong kind says "invalid
// type", a right kind out of range says "invalid value".
TEST(JsonPrimitives, IntegerReadersKeepRangeAndKind) {
  // Each row: the value given and the exact error (or <ok>).
  const ReadCase u16_cases[] = {
      {"0", "<ok>"},
      {"65535", "<ok>"},
      {"65536", "invalid value: integer `65536`, expected u16"},
      {"-1", "invalid value: integer `-1`, expected u16"},
      {"22.0", "invalid type: floating point `22.0`, expected u16"},
      {"2e1", "invalid type: floating point `20.0`, expected u16"},
      {"\"22\"", "invalid type: string \"22\", expected u16"},
      {"null", "invalid type: null, expected u16"},
      {"true", "invalid type: boolean `true`, expected u16"},
      {"[]", "invalid type: sequence, expected u16"},
      {"{}", "invalid type: map, expected u16"},
  };
  // The input is streamed so that a failing row names itself; all rows share this one source line.
  for (const auto& c : u16_cases) EXPECT_EQ(error_of<std::uint16_t>(c.input), c.error) << c.input;

  EXPECT_EQ(error_of<std::uint8_t>("255"), "<ok>");
  EXPECT_EQ(error_of<std::uint8_t>("256"), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(error_of<std::uint32_t>("4294967295"), "<ok>");
  EXPECT_EQ(error_of<std::uint32_t>("4294967296"), "invalid value: integer `4294967296`, expected u32");
  // Compared as a value because a detour through double would round this number up to 2^64.
  EXPECT_EQ(*read_value<std::uint64_t>(parse("18446744073709551615")), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(error_of<std::uint64_t>("-9223372036854775808"),
            "invalid value: integer `-9223372036854775808`, expected u64");
  EXPECT_EQ(error_of<std::int32_t>("-2147483648"), "<ok>");
  EXPECT_EQ(error_of<std::int32_t>("2147483648"), "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(error_of<std::int32_t>("-2147483649"), "invalid value: integer `-2147483649`, expected i32");
  EXPECT_EQ(*read_value<std::int64_t>(parse("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
  // 2^63 is one more than the largest i64 but fits u64. The reader has to refuse it rather than
  // wrap it to a negative number, and the message shows it as positive.
  EXPECT_EQ(error_of<std::int64_t>("9223372036854775808"),
            "invalid value: integer `9223372036854775808`, expected i64");
  // Beyond the integer ranges a number is floating point.
  EXPECT_EQ(error_of<std::uint64_t>("18446744073709551616"),
            "invalid type: floating point `18446744073709552000.0`, expected u64");
}

TEST(JsonPrimitives, TextBoolFloatListOptional) {
  EXPECT_EQ(error_of<std::string>("5"), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(error_of<std::string>("null"), "invalid type: null, expected a string");
  EXPECT_EQ(error_of<bool>("\"true\""), "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(error_of<bool>("0"), "invalid type: integer `0`, expected a boolean");
  EXPECT_EQ(error_of<std::vector<std::string>>("null"), "invalid type: null, expected a sequence");
  // The error of an element comes out unchanged, with neither index nor path added.
  EXPECT_EQ(error_of<std::vector<std::string>>("[\"a\",1]"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(error_of<float>("\"1\""), "invalid type: string \"1\", expected f32");
  // Conversion goes one way: an integer is accepted where a float is wanted, but 22.0 is refused
  // where an integer is wanted.
  EXPECT_FLOAT_EQ(*read_value<float>(parse("3")), 3.0f);
  EXPECT_DOUBLE_EQ(*read_value<double>(parse("-2.5")), -2.5);

  EXPECT_EQ(*read_value<std::optional<std::string>>(parse("null")), std::nullopt);
  // An empty text is a text, not the absence of one.
  EXPECT_EQ(*read_value<std::optional<std::string>>(parse("\"\"")), std::optional<std::string>(""));
  // Anything but null is left to the inner reader, so the message names u32 and does not mention
  // the optional.
  EXPECT_EQ(error_of<std::optional<std::uint32_t>>("-1"), "invalid value: integer `-1`, expected u32");
  // Texts are kept exactly, white space and case included.
  EXPECT_EQ(*read_value<std::string>(parse("\" Ab \"")), " Ab ");
}

TEST(JsonPrimitives, DescriptionsQuoteTextsAndFloats) {
  EXPECT_EQ(error_of<bool>(R"("a\"b\\c\nd\u0001")"),
            "invalid type: string \"a\\\"b\\\\c\\nd\\u{1}\", expected a boolean");
  EXPECT_EQ(describe_float(0.1), "0.1");
  EXPECT_EQ(describe_float(22.0), "22.0");
  EXPECT_EQ(describe_float(-1.5), "-1.5");
  // Descriptions write large numbers out in full, whereas the writer already uses an exponent at
  // 1e16.
  EXPECT_EQ(describe_float(1e21), "1000000000000000000000.0");
}

TEST(JsonPrimitives, MapsOfValues) {
  using Row = std::map<std::string, json::value>;
  EXPECT_EQ(error_of<Row>("[]"), "invalid type: sequence, expected a map");
  using Counts = std::map<std::string, std::int32_t>;
  EXPECT_EQ(error_of<Counts>(R"({"a":1,"b":"x"})"),
            "invalid type: string \"x\", expected i32");
  // The std::map sorts the keys, so b before a comes back as a before b; the null stays as a
  // member instead of being dropped.
  EXPECT_EQ(serialize(write_value(*read_value<Row>(parse(R"({"b":null,"a":[1]})")))), R"({"a":[1],"b":null})");
  // Of two equal keys the later one wins, the same outcome that reading a json::value from text
  // gives.
  EXPECT_EQ(read_text<Counts>(R"({"a":1,"a":2})")->at("a"), 2);
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  const std::string in = std::string("q\" b\\ s/ \b\t\n\f\r \x01\x1f") + "\xc3\xa9";
  EXPECT_EQ(serialize(write_value(in)), "\"q\\\" b\\\\ s/ \\b\\t\\n\\f\\r \\u0001\\u001f\xc3\xa9\"");
  EXPECT_EQ(serialize(json::value(nullptr)), "null");
  // serialize applied straight to a tree keeps the member order of the text, b before a. Sorting
  // comes from write_value, as ValueTreesComeOutWithKeysInByteOrder shows.
  EXPECT_EQ(serialize(parse(R"({"b":[1,-2,true,null],"a":{"x":""}})")), R"({"b":[1,-2,true,null],"a":{"x":""}})");
}

// The fast scans agree with the writer on every byte value at every offset of a text long
// enough to cross their 64-byte steps, their words and their tails.
TEST(JsonWriter, PlainStringScansSeeEverySpecialByteAnywhere) {
  // The lengths sit on both sides of the 8-byte and 64-byte steps; 129 is two steps plus a
  // one-byte tail and 200 is three steps plus one word.
  for (const std::size_t length : {1u, 7u, 8u, 63u, 64u, 65u, 129u, 200u}) {
    std::string text(length, 'A');
    EXPECT_TRUE(is_plain_json_string(text)) << length;
    EXPECT_EQ(plain_ascii_run(text), length);
    for (std::size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        text[at] = static_cast<char>(byte);
        std::string written;
        append_json_string(written, text);
        // The writer adds two quotes and nothing else when no byte needs escaping, so any growth
        // beyond that means an escape. With length 7, one quote character in the text gives 10
        // bytes instead of 9.
        const bool plain = written.size() == length + 2;
        // ASSERT stops at the first mismatch; the loops cover 537 offsets times 256 bytes, 137,472
        // combinations, and a broken scan would otherwise flood the log.
        ASSERT_EQ(is_plain_json_string(text), plain) << "length " << length << ", byte " << byte << " at " << at;
        // The two scans differ on bytes from 0x80 up: the string still counts as plain, but the
        // ASCII run must end at that offset.
        ASSERT_EQ(plain_ascii_run(text), plain && byte < 0x80 ? length : at) << "length " << length << ", byte " << byte << " at " << at;
      }
      // Restored so that the next offset is again tested with a single altered byte.
      text[at] = 'A';
    }
  }
}

// A string read in place views the tree's own bytes; from JSON text, whose strings end with the
// reader, it is refused.
TEST(JsonPrimitives, BorrowedStringsComeFromTreesOnly) {
  // Kept in a named variable because the view points into it and has to be used while the tree is
  // alive.
  const json::value tree = parse(R"("in place")");
  auto view = read_value<std::string_view>(tree);
  ASSERT_TRUE(view.has_value()) << view.error();
  // Addresses are compared, not contents: a copy would have equal text and still be wrong here.
  EXPECT_EQ(view->data(), tree.as_string().data());
  EXPECT_EQ(error_of<std::string_view>("5"), "invalid type: integer `5`, expected a string");
  auto from_text = read_text<std::string_view>(R"("in place")");
  ASSERT_FALSE(from_text.has_value());
  // Column 10 is the closing quote: eight letters and spaces plus two quotes.
  EXPECT_EQ(from_text.error(), "a string borrowed from JSON text at line 1 column 10");
}

TEST(JsonWriter, NumbersInShortestForm) {
  struct Case {
    double value;
    const char* text;
  };
  // The rows bracket the switch between plain and exponent form: 1e15 is written out and 1e16 is
  // not, 0.00001 is written out and 1e-6 is not. Whole numbers keep ".0", so they read back as
  // floating point.
  const Case cases[] = {
      {22.0, "22.0"},          {0.1, "0.1"},       {-1.5, "-1.5"},      {1e16, "1e16"},
      {1e15, "1000000000000000.0"}, {0.0001, "0.0001"}, {0.00001, "0.00001"}, {0.000001, "1e-6"},    {1.5e-7, "1.5e-7"},
      {1e300, "1e300"},        {-0.0, "-0.0"},     {123456.789, "123456.789"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize(write_value(c.value)), c.text) << c.text;

  // The shortest form is chosen for float precision; widened to double first, 0.1f would need the
  // digits 0.10000000149011612.
  EXPECT_EQ(serialize(write_value(0.1f)), "0.1");
  EXPECT_EQ(serialize(write_value(3.4028235e38f)), "3.4028235e38");
  // JSON has no spelling for NaN or infinity, so both become null and do not survive a round trip.
  EXPECT_EQ(serialize(write_value(std::nan(""))), "null");
  EXPECT_EQ(serialize(write_value(std::numeric_limits<float>::infinity())), "null");
  EXPECT_EQ(serialize(write_value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(serialize(write_value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  // An 8-bit integer must come out as a number, although std::uint8_t is usually a character type.
  EXPECT_EQ(serialize(write_value(std::uint8_t{200})), "200");
}

TEST(JsonWriter, ValueTreesComeOutWithKeysInByteOrder) {
  // Byte order puts upper case before lower case and non-ASCII last: Z is 0x5A, z is 0x7A and é
  // starts with 0xC3. Objects inside arrays are sorted too, while array elements keep their
  // places.
  const auto v = parse(R"({"b":1,"a":{"z":1,"Z":2,"é":3},"B":[{"y":1,"x":2}]})");
  EXPECT_EQ(serialize(write_value(v)), R"({"B":[{"x":2,"y":1}],"a":{"Z":2,"z":1,"é":3},"b":1})");
}

TEST(JsonWriter, RoundTripsPrimitives) {
  const std::vector<std::string> texts = {"", "a\"b", "\x7f", "line\nfeed", "\xe4\xb8\xad\xe6\x96\x87", "\x1f"};
  for (const auto& t : texts) EXPECT_EQ(*read_value<std::string>(parse(serialize(write_value(t)))), t);
  // 5e-324 is the smallest positive double; the comparison is exact, so the written digits must
  // identify each number uniquely.
  const std::vector<double> numbers = {0.1, 1e-7, 1e300, 5e-324, 123.456, -7.0};
  for (double d : numbers) EXPECT_EQ(*read_value<double>(parse(serialize(write_value(d)))), d);
}

struct TextCase {
  const char* text;
  const char* error;
};

TEST(JsonText, SyntaxErrorsCarryFixedMessagesAndPositions) {
  // Columns count bytes up to and including the offending one: in "[1 2]" the 2 is the fourth
  // byte. At end of input the column is the number of bytes on the last line, hence 0 for the
  // empty text.
  const TextCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"[?]", "expected value at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"[\n  1,\n  ?]", "expected value at line 3 column 3"},
  };
  for (const auto& c : cases) {
    auto r = parse_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // 127 nested arrays are the deepest accepted; the next bracket, the 128th byte, is where the
  // refusal is reported.
  EXPECT_TRUE(parse_text(std::string(127, '[') + std::string(127, ']')));
  auto deep = parse_text(std::string(128, '[') + std::string(128, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonText, EveryTruncationFailsCleanly) {
  // Cut anywhere (inside escapes, surrogate pairs, multi-byte letters, numbers, literals), the
  // reader answers with a located error and never reads past the end.
  const std::string text =
      "{\"a\":[1,-2.5e-3,true,false,null],\"s\":\"x\\u00e9\\ud83d\\ude00\xe4\xb8\xad\\n\",\"o\":{\"k\":{}}}";
  ASSERT_TRUE(parse_text(text));
  // The text ends with the brace that closes the outermost object, so no proper prefix is complete
  // JSON and each one has to fail.
  for (std::size_t n = 0; n < text.size(); ++n) {
    auto r = parse_text(std::string_view(text).substr(0, n));
    ASSERT_FALSE(r) << n;
    EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
  }
}

TEST(JsonText, ValuesKeepKindsAndTypedErrorsAreLocated) {
  // Checks the decoded bytes: the surrogate pair d83d de00 joins into U+1F600, four bytes in
  // UTF-8, and the blanks around the value are skipped.
  EXPECT_EQ(*read_text<std::string>(" \"\\u00e9\\ud83d\\ude00\\/\" "), "\xc3\xa9\xf0\x9f\x98\x80/");
  EXPECT_EQ(*read_text<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(*read_text<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(read_text<std::uint32_t>("\n 22.0").error(), "invalid type: floating point `22.0`, expected u32 at line 2 column 5");
  // Negative zero has no integer form, so the text reader hands it over as floating point and an
  // integer reader refuses it.
  EXPECT_EQ(read_text<std::uint32_t>("-0").error(), "invalid type: floating point `-0.0`, expected u32 at line 1 column 2");
  EXPECT_EQ(read_text<std::vector<std::uint16_t>>("[1, 70000]").error(),
            "invalid value: integer `70000`, expected u16 at line 1 column 9");
  // A JSON value taken from text keeps the later of two repeated keys.
  EXPECT_EQ(serialize(*read_text<json::value>(R"({"a":1,"a":2})")), R"({"a":2})");
}

}  // namespace
}  // namespace marvolt::models
