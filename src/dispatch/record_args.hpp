#pragma once
// Reading many payload arguments into one record, in order: each argument names its key and
// the member it fills; the first that fails is the command's argument error, and the later
// ones are not read. For commands whose bodies take a request record rather than a long list
// of values.
//
//   table.async("session_clone_ssh", body,
//               record_args<CloneArgs>(into(arg<std::string>("sourceSessionId"), &CloneArgs::source),
//                                      into(opt<std::string>("encoding"), &CloneArgs::encoding)));

#include "dispatch/args.hpp"

#include <optional>
#include <tuple>
#include <utility>

namespace marvolt::dispatch {

template <class Record, class Spec, class Member>
struct MemberArg {
  Spec spec;
  Member Record::*member;

  // Reads the argument into its member; false (and `error` set) when it fails.
  bool read_into(Record& record, const ArgumentRequest& req, std::optional<Json>& error) const {
    auto value = spec.read(ArgumentRequest{req.command, spec.key, req.message});
    if (!value) {
      error = std::move(value.error());
      return false;
    }
    record.*member = std::move(*value);
    return true;
  }
};

template <class Record, class Spec, class Member>
MemberArg<Record, Spec, Member> into(Spec spec, Member Record::*member) {
  return {spec, member};
}

template <class Record, class... Fields>
struct RecordArgs {
  using value_type = Record;
  static constexpr ArgumentSource source = ArgumentSource::Payload;
  std::string_view key;  // the first argument's key
  std::tuple<Fields...> fields;

  std::expected<Record, Json> read(const ArgumentRequest& req) const {
    Record record{};
    std::optional<Json> error;
    std::apply([&](const auto&... field) { (field.read_into(record, req, error) && ...); }, fields);
    if (error) return std::unexpected(std::move(*error));
    return record;
  }
};

template <class Record, class First, class... Rest>
RecordArgs<Record, First, Rest...> record_args(First first, Rest... rest) {
  const std::string_view key = first.spec.key;
  return {key, {std::move(first), std::move(rest)...}};
}

}  // namespace marvolt::dispatch
