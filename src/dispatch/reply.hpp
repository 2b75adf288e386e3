#pragma once
// Turning a command body's outcome into the answer the page receives.

#include "dispatch/invoke.hpp"
#include "models/json.hpp"

#include <boost/json/serialize.hpp>

#include <expected>
#include <string>
#include <type_traits>

namespace marvolt::dispatch {

namespace detail {
template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};
}  // namespace detail

// The JSON text of a value, in the record writer's exact form.
std::string json_text(const Json& value);

// An error as the page receives it: a text as a JSON string, a record as its JSON object.
template <class E>
Json error_value(const E& error) {
  if constexpr (std::is_convertible_v<const E&, std::string_view>) {
    return Json(boost::json::string(std::string_view(error)));
  } else if constexpr (std::is_same_v<E, Json>) {
    return error;
  } else {
    return models::write_value(error);
  }
}

// A success value a body wrote as JSON text itself (a large result, without a value tree).
struct JsonText {
  std::string text;
};

inline void resolve_with(Responder& responder, const JsonText& value) { responder.resolve(value.text); }
inline void resolve_with(Responder& responder, JsonText&& value) { responder.resolve(std::move(value.text)); }

template <class T>
void resolve_with(Responder& responder, const T& value) {
  // The text straight from the value: a large answer (a backup, a file) is not copied into a
  // tree first.
  responder.resolve(models::write_text(value));
}

// Runs `produce` (the body call) and answers with what it gives.
template <class Produce>
void answer(Responder& responder, Produce&& produce) {
  using R = std::invoke_result_t<Produce>;
  if constexpr (std::is_void_v<R>) {
    produce();
    responder.resolve("null");
  } else {
    R result = produce();
    if constexpr (detail::is_expected<R>::value) {
      if (!result) {
        responder.reject(error_value(result.error()));
      } else if constexpr (std::is_void_v<typename R::value_type>) {
        responder.resolve("null");
      } else {
        resolve_with(responder, std::move(*result));
      }
    } else {
      resolve_with(responder, std::move(result));
    }
  }
}

}  // namespace marvolt::dispatch
