#pragma once
// The three kinds of JSON-RPC message the protocol exchanges, and their
// mapping to and from JSON. Batches are not part of the protocol.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace kez::lsp {

// Objects keep their members sorted by name, so what is written never
// depends on the order members were set in. Every member order the protocol
// layer must fix (resolve data, hierarchy data, location arguments) is that
// byte order, so no insertion-ordered object is needed.
using Json = nlohmann::json;

// Error codes of the replies this server sends.
namespace error_code {
inline constexpr std::int32_t kParseError = -32700;
inline constexpr std::int32_t kInvalidRequest = -32600;
inline constexpr std::int32_t kMethodNotFound = -32601;
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kServerNotInitialized = -32002;
inline constexpr std::int32_t kRequestCancelled = -32800;
inline constexpr std::int32_t kContentModified = -32801;
inline constexpr std::int32_t kRequestFailed = -32802;
}  // namespace error_code

// A request id is an integer or a text, told apart by kind and then value.
using RequestId = std::variant<std::int64_t, std::string>;

struct Request {
  RequestId id;
  std::string method;
  Json params;  // null when the message had none
};

struct Notification {
  std::string method;
  Json params;  // null when the message had none
  // Its text held bytes that are not UTF-8 (or unpaired surrogates), read
  // as U+FFFD.
  bool repaired = false;
  // The params already written as JSON text, in place of `params`, for an
  // outgoing notification whose params would take many times their text
  // as a JSON tree (the diagnostics of a document full of findings).
  std::optional<std::string> params_text = std::nullopt;
};

struct ResponseError {
  std::int32_t code = 0;
  std::string message;
  friend bool operator==(const ResponseError&, const ResponseError&) = default;
};

struct Response {
  // None only in replies to messages whose id could not be read.
  std::optional<RequestId> id;
  // Exactly one of the two is set; a null result is a present Json null.
  std::optional<Json> result;
  std::optional<ResponseError> error;

  static Response ok(RequestId id, Json result);
  static Response fail(std::optional<RequestId> id, std::int32_t code, std::string message);
};

using Message = std::variant<Request, Response, Notification>;

// Why a well-formed JSON value is not a message, for the -32600 reply.
struct NotAMessage {
  std::string reason;
};

std::expected<Message, NotAMessage> message_from_json(const Json& value);
// The same, moving the params out of `value` once it is a message: a
// document's text is most of them, and a fresh copy of megabytes costs
// more in page faults than the parse.
std::expected<Message, NotAMessage> message_from_json(Json&& value);
Json message_to_json(const Message& message);
// A notification's params as JSON, read from their text when they were
// written ahead.
Json params_of(const Notification& notification);

// Compact JSON; text that is not valid UTF-8 is replaced rather than
// refused, so encoding never fails.
std::string dump_compact(const Json& value);

// A non-negative integer below 2^32; a float, even a whole one, is not an
// integer here. Project indexes and the ids in data the client sends back.
std::optional<std::uint32_t> u32_of(const Json& value);

Json request_id_to_json(const RequestId& id);
// Integers in the signed 64-bit range and texts; nothing else is an id.
std::optional<RequestId> request_id_from_json(const Json& value);

}  // namespace kez::lsp
