/*
 * Maps JSON values to messages and back, and builds replies. Reading goes through one template for
 * both overloads: a "method" makes the value a request or, without an "id", a notification;
 * anything else must be a response. The first rule a value breaks comes back as a `NotAMessage`
 * with its reason. Writing goes the other way, and takes a notification's params from their ready
 * text when there is one. The number readers check the range before they narrow, as the library's
 * own conversions would wrap silently.
 */
#include "server/lsp/message.hpp"

#include <limits>
#include <type_traits>
#include <utility>

namespace kez::lsp {

Response Response::ok(RequestId id, Json result) {
  Response response;
  response.id = std::move(id);
  response.result = std::move(result);
  return response;
}

Response Response::fail(std::optional<RequestId> id, std::int32_t code, std::string message) {
  Response response;
  response.id = std::move(id);
  response.error = ResponseError{code, std::move(message)};
  return response;
}

std::optional<std::uint32_t> u32_of(const Json& value) {
  // The library stores integers as signed or unsigned: a parsed 7 is unsigned, while one set from
  // an `int` is signed. Both are taken, so 4294967295 passes, and 4294967296 and -1 give none.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < 0 || n > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  }
  return std::nullopt;
}

Json request_id_to_json(const RequestId& id) {
  if (const auto* number = std::get_if<std::int64_t>(&id)) return Json(*number);
  return Json(std::get<std::string>(id));
}

std::optional<RequestId> request_id_from_json(const Json& value) {
  // `is_number_integer` is true for unsigned values too. Without the second test
  // 9223372036854775808 would be read as a negative id and miss the range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return RequestId(value.get<std::int64_t>());
  }
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return RequestId(static_cast<std::int64_t>(number));
  }
  if (value.is_string()) return RequestId(value.get<std::string>());
  return std::nullopt;
}

namespace {

std::expected<ResponseError, NotAMessage> error_from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(NotAMessage{"\"error\" is not an object"});
  auto code = value.find("code");
  if (code == value.end() || !code->is_number_integer()) {
    return std::unexpected(NotAMessage{"\"error.code\" is not an integer"});
  }
  // Compared in the kind it is stored in: 18446744073709551615 read as signed would be -1 and pass
  // for a valid code.
  const bool in_range = code->is_number_unsigned()
                            ? code->get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max()
                            : code->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                                  code->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
  if (!in_range) return std::unexpected(NotAMessage{"\"error.code\" is out of range"});
  auto message = value.find("message");
  if (message == value.end() || !message->is_string()) {
    return std::unexpected(NotAMessage{"\"error.message\" is not a string"});
  }
  return ResponseError{code->get<std::int32_t>(), message->get<std::string>()};
}

// Copies the params, or moves them out of a `value` given as an rvalue.
template <class J>
Json params_of(J&& value) {
  auto params = value.find("params");
  if (params == value.end()) return Json(nullptr);
  // `J` is a reference type only when the caller passed an lvalue, whose params must stay as they
  // are.
  if constexpr (std::is_lvalue_reference_v<J>) {
    return *params;
  } else {
    return std::move(*params);
  }
}

// Each refusal returns before the params are moved, so a value that is not a message is left
// unchanged, even when given as an rvalue.
template <class J>
std::expected<Message, NotAMessage> message_of(J&& value) {
  if (!value.is_object()) return std::unexpected(NotAMessage{"a message must be a JSON object"});
  auto method = value.find("method");
  auto id = value.find("id");
  if (method != value.end()) {
    if (!method->is_string()) return std::unexpected(NotAMessage{"\"method\" is not a string"});
    if (id == value.end()) {
      // Copied out before `value` is forwarded; the move then empties only the "params" member.
      std::string name = method->template get<std::string>();
      return Message(Notification{std::move(name), params_of(std::forward<J>(value))});
    }
    // A null id is refused here, as a request needs one to be answered by; only a response may
    // carry null.
    std::optional<RequestId> request_id = request_id_from_json(*id);
    if (!request_id) return std::unexpected(NotAMessage{"\"id\" is neither an integer nor a string"});
    std::string name = method->template get<std::string>();
    return Message(Request{std::move(*request_id), std::move(name), params_of(std::forward<J>(value))});
  }
  if (id == value.end()) return std::unexpected(NotAMessage{"neither \"method\" nor \"id\" is present"});
  Response response;
  if (!id->is_null()) {
    response.id = request_id_from_json(*id);
    if (!response.id) return std::unexpected(NotAMessage{"\"id\" is neither an integer nor a string"});
  }
  auto result = value.find("result");
  auto error = value.find("error");
  // True when both are present or both missing. A "result" of null counts as present, so
  // {"id":1,"result":null} is a response.
  if ((result == value.end()) == (error == value.end())) {
    return std::unexpected(NotAMessage{"a response needs exactly one of \"result\" and \"error\""});
  }
  if (result != value.end()) {
    response.result = *result;
  } else {
    auto decoded = error_from_json(*error);
    if (!decoded) return std::unexpected(decoded.error());
    response.error = std::move(*decoded);
  }
  return Message(std::move(response));
}

}  // namespace

std::expected<Message, NotAMessage> message_from_json(const Json& value) { return message_of(value); }
// A named rvalue is an lvalue, so without the `std::move` the template would copy the params.
std::expected<Message, NotAMessage> message_from_json(Json&& value) { return message_of(std::move(value)); }

Json message_to_json(const Message& message) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  if (const auto* request = std::get_if<Request>(&message)) {
    out["id"] = request_id_to_json(request->id);
    out["method"] = request->method;
    // Null params are left out, so a message read with "params": null is written without the
    // member.
    if (!request->params.is_null()) out["params"] = request->params;
  } else if (const auto* notification = std::get_if<Notification>(&message)) {
    out["method"] = notification->method;
    // The template above matches equally well, and the plain function wins over it, so text
    // written ahead is found.
    if (notification->params_text || !notification->params.is_null()) out["params"] = params_of(*notification);
  } else {
    const auto& response = std::get<Response>(message);
    // A response must name an id even when none could be read, so null is written.
    out["id"] = response.id ? request_id_to_json(*response.id) : Json(nullptr);
    if (response.error) {
      out["error"] = Json{{"code", response.error->code}, {"message", response.error->message}};
    } else {
      out["result"] = response.result ? *response.result : Json(nullptr);
    }
  }
  return out;
}

Json params_of(const Notification& notification) {
  // The text wins over `params` and must be valid JSON, or the parse throws.
  if (notification.params_text) return Json::parse(*notification.params_text);
  return notification.params;
}

std::string dump_compact(const Json& value) {
  // -1 keeps it on one line, `false` leaves non-ASCII characters unescaped, and `replace` writes
  // U+FFFD where the default handler would throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kez::lsp
