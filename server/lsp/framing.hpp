#pragma once
// Frames of the base protocol: header lines ending in CRLF, of which
// "Content-Length" is required and every other one ignored, a blank line,
// then exactly that many bytes of JSON.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "server/lsp/message.hpp"

namespace kez::lsp {

// A body above this size is refused: the peer is either broken or hostile,
// and the stream cannot be trusted past it.
inline constexpr std::size_t kMaxContentLength = std::size_t{64} << 20;
// A header section this long without its blank line is not a header.
inline constexpr std::size_t kMaxHeaderBytes = std::size_t{16} << 10;
// Deeper JSON is refused before it is built.
inline constexpr std::size_t kMaxJsonDepth = 512;

// A broken header ends the stream: after it there is no telling where the
// next frame starts.
struct FrameError {
  std::string text;
};

// Splits a byte stream, fed in pieces of any size, into frame bodies.
class FrameDecoder {
 public:
  void feed(std::string_view bytes);

  // The next whole body; nothing while more bytes are needed.
  std::expected<std::optional<std::string>, FrameError> next();

  // True when no part of a frame is buffered (an end of input here is clean).
  bool idle() const { return pending_.size() == consumed_ && !body_length_; }

 private:
  std::expected<bool, FrameError> read_header();
  void compact();

  std::string pending_;
  std::size_t consumed_ = 0;
  std::optional<std::size_t> body_length_;
};

// The frame of one message: "Content-Length: N\r\n\r\n" and compact JSON.
std::string encode_frame(const Message& message);

// The same frame in three pieces written one after the other: params
// written ahead as text (`Notification::params_text`) are the middle
// piece, read where they are, never copied into the frame.
struct FramePieces {
  std::string head;
  std::string_view middle;
  std::string tail;
};
FramePieces encode_frame_pieces(const Message& message);

// Decoding of one body into a message. On failure the reply to send is
// given: -32700 for text that is no JSON (or nests too deeply), -32600 for
// JSON that is no message, both with a null id, except that a request
// whose method is unreadable is refused under its id. A notification that
// is JSON only once repaired (`repair_json_text`) is read so, and marked.
std::expected<Message, Response> decode_body(std::string_view body);
// The same, with the body's own buffer given to its first long string
// (a document's text), decoded where it stands.
std::expected<Message, Response> decode_body_in_place(std::string&& body);

// The JSON text with every malformed UTF-8 sequence, and every "\u" escape
// of an unpaired surrogate inside a string, replaced by U+FFFD.
std::string repair_json_text(std::string_view body);

// Strings of at least this many bytes (a document's text) are decoded
// apart from the JSON parser, which reads a string a byte at a time: a
// 2 MB document took it 55 ms, and every message behind it waited.
inline constexpr std::size_t kLongJsonString = std::size_t{64} << 10;

// The JSON text parsed with its long strings decoded apart; none when it
// has none, or when one of them is not what the parser would take (it then
// decides, and refuses or repairs as it does).
std::optional<Json> parse_with_long_strings(std::string_view body);
// The same, decoding the first long string into the body's own buffer,
// which it then holds; a body it declines is left as it was.
std::optional<Json> parse_with_long_strings_in_place(std::string&& body);

// True when no array or object in the JSON text nests deeper than `limit`.
// Brackets inside strings do not count.
bool json_depth_within(std::string_view text, std::size_t limit);

}  // namespace kez::lsp
