#include "server/lsp/framing.hpp"

#include "common/text/utf8.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace kez::lsp {
namespace {

constexpr std::string_view kContentLength = "content-length";

// What a large body's buffer keeps free past its end for the frames that
// arrive in the same read as its last bytes.
constexpr std::size_t kFollowingRoom = std::size_t{64} << 10;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Where the JSON string whose contents begin at `from` ends: its closing
// quote, the first one after an even run of backslashes; npos when the
// text ends first. A document's text is most of a large message, and
// stepping through it a byte at a time held the request behind it.
std::size_t json_string_end(std::string_view text, std::size_t from) {
  while (from < text.size()) {
    const void* found = std::memchr(text.data() + from, '"', text.size() - from);
    if (found == nullptr) return std::string_view::npos;
    const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t backslashes = 0;
    while (quote - backslashes > from && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
    from = quote + 1;
  }
  return std::string_view::npos;
}

// Whether `text` holds a byte below 0x20, eight bytes at a time: a byte of
// a word is below n (at most 0x80) exactly when subtracting n from it
// borrows into its top bit while that bit was clear.
bool has_control_byte(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kTops = 0x8080808080808080ULL;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, 8);
    if (((word - kOnes * 0x20) & ~word & kTops) != 0) return true;
  }
  for (; at < text.size(); ++at) {
    if (static_cast<unsigned char>(text[at]) < 0x20) return true;
  }
  return false;
}

std::optional<std::size_t> parse_length(std::string_view text) {
  text = trim_blanks(text);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
    if (value > kMaxContentLength) return value;  // big enough to refuse; stop before it overflows
  }
  return value;
}

}  // namespace

void FrameDecoder::feed(std::string_view bytes) {
  compact();
  pending_.append(bytes);
}

void FrameDecoder::compact() {
  if (consumed_ == 0) return;
  if (consumed_ < pending_.size() / 2 && consumed_ < 4096) return;
  pending_.erase(0, consumed_);
  consumed_ = 0;
}

// True once a whole header has been consumed and the body length is known.
std::expected<bool, FrameError> FrameDecoder::read_header() {
  std::string_view rest = std::string_view(pending_).substr(consumed_);
  std::size_t end = rest.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (rest.size() > kMaxHeaderBytes) return std::unexpected(FrameError{"message header too long"});
    return false;
  }
  if (end > kMaxHeaderBytes) return std::unexpected(FrameError{"message header too long"});
  std::string_view header = rest.substr(0, end);
  std::optional<std::size_t> length;
  while (true) {
    std::size_t line_end = header.find("\r\n");
    std::string_view line = header.substr(0, line_end);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      return std::unexpected(FrameError{"message header line without a colon"});
    }
    if (equals_ignoring_case(trim_blanks(line.substr(0, colon)), kContentLength)) {
      std::optional<std::size_t> value = parse_length(line.substr(colon + 1));
      if (!value) return std::unexpected(FrameError{"Content-Length is not a number"});
      if (length && *length != *value) return std::unexpected(FrameError{"conflicting Content-Length headers"});
      length = value;
    }
    if (line_end == std::string_view::npos) break;
    header.remove_prefix(line_end + 2);
  }
  if (!length) return std::unexpected(FrameError{"message header without Content-Length"});
  if (*length > kMaxContentLength) return std::unexpected(FrameError{"Content-Length above the 64 MiB limit"});
  consumed_ += end + 4;
  body_length_ = length;
  // A body that is still arriving gets its whole room now: a document of
  // megabytes grew the buffer by doubling, every step a copy of what was
  // read, while the request behind it waited.
  if (pending_.size() - consumed_ < *length) {
    pending_.erase(0, consumed_);
    consumed_ = 0;
    // With room for a read's worth of what follows, which would otherwise
    // move the whole body once more.
    pending_.reserve(*length + kFollowingRoom);
  }
  return true;
}

std::expected<std::optional<std::string>, FrameError> FrameDecoder::next() {
  if (!body_length_) {
    auto header = read_header();
    if (!header) return std::unexpected(header.error());
    if (!*header) return std::optional<std::string>();
  }
  if (pending_.size() - consumed_ < *body_length_) return std::optional<std::string>();
  std::string body;
  const std::size_t following = pending_.size() - consumed_ - *body_length_;
  if (consumed_ == 0 && following < *body_length_) {
    // The buffer starts with this body, as a large one read in pieces
    // does, and may hold the start of the frames after it, which the
    // client sent right behind: those are moved out, not the body copied.
    std::string rest = pending_.substr(*body_length_);
    pending_.resize(*body_length_);
    body = std::exchange(pending_, std::move(rest));
  } else {
    body = pending_.substr(consumed_, *body_length_);
    consumed_ += *body_length_;
  }
  body_length_.reset();
  compact();
  return std::optional<std::string>(std::move(body));
}

FramePieces encode_frame_pieces(const Message& message) {
  // Written member by member in the order of `message_to_json`'s sorted
  // object, the same bytes as its dump: building that object copied the
  // params or result whole, and a large answer was held twice meanwhile.
  std::string body = "{";
  std::string_view middle;
  auto member = [&body](std::string_view key) {
    if (body.size() > 1) body += ',';
    body += '"';
    body += key;
    body += "\":";
  };
  auto value = [&body](const Json& json) { body += dump_compact(json); };
  auto version = [&] {
    member("jsonrpc");
    body += "\"2.0\"";
  };
  if (const auto* request = std::get_if<Request>(&message)) {
    member("id");
    value(request_id_to_json(request->id));
    version();
    member("method");
    value(Json(request->method));
    if (!request->params.is_null()) {
      member("params");
      value(request->params);
    }
  } else if (const auto* notification = std::get_if<Notification>(&message)) {
    version();
    member("method");
    value(Json(notification->method));
    if (notification->params_text) {
      member("params");
      middle = *notification->params_text;
    } else if (!notification->params.is_null()) {
      member("params");
      value(notification->params);
    }
  } else {
    const auto& response = std::get<Response>(message);
    if (response.error) {
      member("error");
      value(Json{{"code", response.error->code}, {"message", response.error->message}});
    }
    member("id");
    value(response.id ? request_id_to_json(*response.id) : Json(nullptr));
    version();
    if (!response.error) {
      member("result");
      value(response.result ? *response.result : Json(nullptr));
    }
  }
  std::string tail = "}";
  if (middle.empty()) {
    body += tail;
    tail.clear();
  }
  std::string head = "Content-Length: " + std::to_string(body.size() + middle.size() + tail.size()) + "\r\n\r\n";
  head += body;
  return FramePieces{std::move(head), middle, std::move(tail)};
}

std::string encode_frame(const Message& message) {
  FramePieces pieces = encode_frame_pieces(message);
  pieces.head += pieces.middle;
  pieces.head += pieces.tail;
  return std::move(pieces.head);
}

bool json_depth_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      at = json_string_end(text, at + 1);
      if (at == std::string_view::npos) return true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

namespace {

std::optional<std::uint32_t> hex_unit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  std::uint32_t unit = 0;
  for (char c : text.substr(at, 4)) {
    unit <<= 4;
    if (c >= '0' && c <= '9') {
      unit |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      unit |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      unit |= static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return unit;
}

bool is_high_surrogate(std::optional<std::uint32_t> unit) { return unit && *unit >= 0xD800 && *unit <= 0xDBFF; }
bool is_low_surrogate(std::optional<std::uint32_t> unit) { return unit && *unit >= 0xDC00 && *unit <= 0xDFFF; }

}  // namespace

std::string repair_json_text(std::string_view body) {
  const std::string bytes = text::lossy_utf8(body);
  std::string out;
  out.reserve(bytes.size());
  bool in_string = false;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const char c = bytes[i];
    if (c == '"') in_string = !in_string;
    if (!in_string || c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < bytes.size() && bytes[i + 1] == 'u') {
      const auto unit = hex_unit(bytes, i + 2);
      const bool paired = is_high_surrogate(unit) && i + 8 <= bytes.size() && bytes[i + 6] == '\\' &&
                          bytes[i + 7] == 'u' && is_low_surrogate(hex_unit(bytes, i + 8));
      if (paired) {
        out.append(bytes, i, 12);
        i += 12;
        continue;
      }
      if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
        out += "\\uFFFD";
        i += 6;
        continue;
      }
    }
    // Any other escape is two characters; its second one is no quote.
    out.append(bytes, i, std::min<std::size_t>(2, bytes.size() - i));
    i += 2;
  }
  return out;
}

namespace {

// What stands in for a long string while the rest is parsed. A body that
// holds it already is parsed whole.
constexpr std::string_view kLongStringMark = "\\u0000kez-long-string:";
constexpr char kDecodedMarkText[] = "\0kez-long-string:";
constexpr std::string_view kDecodedMark(kDecodedMarkText, sizeof kDecodedMarkText - 1);

// Whether the contents of a JSON string (between its quotes) are what the
// parser takes: no control character, no broken escape, no unpaired
// surrogate, nothing that is no UTF-8. Only reads, so that a string found
// good can then be decoded where it stands.
bool json_string_is_clean(std::string_view raw) {
  if (has_control_byte(raw)) return false;
  // An escape is ASCII and decodes to a whole character, so the raw bytes
  // are UTF-8 exactly when the decoded ones are.
  if (!text::is_valid_utf8(raw)) return false;
  for (std::size_t at = 0;; at += 2) {
    const void* escape = std::memchr(raw.data() + at, '\\', raw.size() - at);
    if (escape == nullptr) return true;
    at = static_cast<std::size_t>(static_cast<const char*>(escape) - raw.data());
    if (at + 1 == raw.size()) return false;
    switch (raw[at + 1]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': continue;
      case 'u': break;
      default: return false;
    }
    const std::optional<std::uint32_t> unit = hex_unit(raw, at + 2);
    if (!unit || is_low_surrogate(unit)) return false;
    if (is_high_surrogate(unit)) {
      if (raw.substr(at + 6, 2) != "\\u" || !is_low_surrogate(hex_unit(raw, at + 8))) return false;
      at += 6;
    }
    at += 4;
  }
}

// Writes the decoded contents of a clean JSON string (`json_string_is_clean`)
// to `out` and gives their length. `out` may be `raw` itself or lie before
// it in the same buffer: no escape decodes to more bytes than it takes, so
// what is written never passes what is still to be read.
std::size_t unescape_clean_json_string(std::string_view raw, char* out) {
  std::size_t written = 0;
  std::size_t at = 0;
  while (at < raw.size()) {
    const void* escape = std::memchr(raw.data() + at, '\\', raw.size() - at);
    const std::size_t plain =
        escape == nullptr ? raw.size() : static_cast<std::size_t>(static_cast<const char*>(escape) - raw.data());
    if (out + written != raw.data() + at) std::memmove(out + written, raw.data() + at, plain - at);
    written += plain - at;
    at = plain;
    if (at == raw.size()) break;
    char32_t c = 0;
    std::size_t length = 2;
    switch (raw[at + 1]) {
      case 'b': c = '\b'; break;
      case 'f': c = '\f'; break;
      case 'n': c = '\n'; break;
      case 'r': c = '\r'; break;
      case 't': c = '\t'; break;
      case 'u': {
        const std::optional<std::uint32_t> unit = hex_unit(raw, at + 2);
        c = *unit;
        length = 6;
        if (is_high_surrogate(unit)) {
          c = 0x10000 + ((c - 0xD800) << 10) + (*hex_unit(raw, at + 8) - 0xDC00);
          length = 12;
        }
        break;
      }
      default: c = static_cast<unsigned char>(raw[at + 1]); break;  // '"', '\\' or '/'
    }
    written += text::write_utf8(c, out + written);
    at += length;
  }
  return written;
}

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where each of the `count` long strings goes back, by its mark; none when
// a mark is missing, unknown or found twice. Found before anything is
// decoded, so that a body declined here is still whole.
std::optional<std::vector<Json*>> mark_places(Json& root, std::size_t count) {
  std::vector<Json*> places(count, nullptr);
  std::vector<Json*> pending{&root};
  while (!pending.empty()) {
    Json* value = pending.back();
    pending.pop_back();
    if (value->is_structured()) {
      for (Json& child : *value) pending.push_back(&child);
      continue;
    }
    if (!value->is_string()) continue;
    const std::string_view text = value->get_ref<const std::string&>();
    if (!text.starts_with(kDecodedMark)) continue;
    const std::string_view digits = text.substr(kDecodedMark.size());
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    std::size_t index = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    if (index >= count || places[index] != nullptr) return std::nullopt;
    places[index] = value;
  }
  if (std::ranges::find(places, nullptr) != places.end()) return std::nullopt;
  return places;
}

// The long strings of a JSON text, each by the offsets of its two quotes,
// in the order they stand; none when one is a key, or a string is not
// closed.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> find_long_strings(std::string_view body) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  for (std::size_t at = 0; at < body.size(); ++at) {
    if (body[at] != '"') continue;
    const std::size_t end = json_string_end(body, at + 1);
    if (end == std::string_view::npos) return std::nullopt;
    if (end - at - 1 >= kLongJsonString) {
      // A key stays: only values are looked for afterwards.
      std::size_t next = end + 1;
      while (next < body.size() && is_json_blank(body[next])) ++next;
      if (next < body.size() && body[next] == ':') return std::nullopt;
      found.emplace_back(at, end);
    }
    at = end;
  }
  return found;
}

// The long strings read apart, and what the parser then reads: the text
// with a mark in place of each; `in_place` (the body itself, owned) takes
// the first string's decoded bytes when given. Nothing is written unless
// every long string is clean, so a body it declines stays as it came.
std::optional<Json> parse_with_long_strings(std::string_view body, std::string* in_place) {
  if (body.size() < kLongJsonString || body.find(kLongStringMark) != std::string_view::npos) return std::nullopt;
  const auto strings = find_long_strings(body);
  if (!strings || strings->empty()) return std::nullopt;
  auto raw = [&body](std::pair<std::size_t, std::size_t> string) {
    return body.substr(string.first + 1, string.second - string.first - 1);
  };
  for (const auto& string : *strings) {
    if (!json_string_is_clean(raw(string))) return std::nullopt;
  }
  std::string rest;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < strings->size(); ++i) {
    rest.append(body.substr(copied, (*strings)[i].first - copied));
    rest += '"';
    rest += kLongStringMark;
    rest += std::to_string(i);
    rest += '"';
    copied = (*strings)[i].second + 1;
  }
  rest.append(body.substr(copied));
  Json value = Json::parse(rest, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  const auto places = mark_places(value, strings->size());
  if (!places) return std::nullopt;
  // The later strings first: the first one, decoded to the front of the
  // body, overwrites only what lies before its own end.
  for (std::size_t i = in_place ? 1 : 0; i < strings->size(); ++i) {
    const std::string_view contents = raw((*strings)[i]);
    std::string decoded;
    decoded.resize_and_overwrite(contents.size(), [&contents](char* out, std::size_t) {
      return unescape_clean_json_string(contents, out);
    });
    *(*places)[i] = std::move(decoded);
  }
  if (in_place) {
    // A document's text is nearly the whole message: decoded where it was
    // read, it takes no fresh pages, which cost more than the decoding.
    const std::size_t length = unescape_clean_json_string(raw(strings->front()), in_place->data());
    in_place->resize(length);
    *places->front() = std::move(*in_place);
  }
  return value;
}

std::expected<Message, Response> decode_body(std::string_view body, std::string* owned) {
  if (!json_depth_within(body, kMaxJsonDepth)) {
    return std::unexpected(Response::fail(std::nullopt, error_code::kParseError, "JSON nested too deeply"));
  }
  std::optional<Json> fast = parse_with_long_strings(body, owned);
  Json value = fast ? std::move(*fast) : Json::parse(body.begin(), body.end(), nullptr, false);
  bool repaired = false;
  if (value.is_discarded()) {
    // An editor may hold a buffer that is not UTF-8 and send its bytes as
    // they are; refusing the notification would leave the document unopened
    // without a word. It is read with U+FFFD in their place, and the server
    // says so. Requests are still refused: their answer could not be trusted.
    const std::string mended = repair_json_text(body);
    if (mended != body) {
      Json again = Json::parse(mended, nullptr, false);
      if (again.is_object() && again.contains("method") && !again.contains("id")) {
        value = std::move(again);
        repaired = true;
      }
    }
  }
  if (value.is_discarded()) {
    return std::unexpected(Response::fail(std::nullopt, error_code::kParseError, "message is not valid JSON"));
  }
  // Only a message takes the params; on failure `value` is whole.
  auto message = message_from_json(std::move(value));
  if (message && repaired) {
    if (auto* notification = std::get_if<Notification>(&*message)) notification->repaired = true;
  }
  if (!message) {
    // A request whose method is unreadable still waits for its answer: under
    // its own id, when that can be read, the client can match the refusal.
    std::optional<RequestId> id;
    if (auto method = value.find("method"); method != value.end()) {
      if (auto member = value.find("id"); member != value.end()) id = request_id_from_json(*member);
    }
    return std::unexpected(Response::fail(std::move(id), error_code::kInvalidRequest,
                                          "invalid message: " + message.error().reason));
  }
  return std::move(*message);
}

}  // namespace

std::optional<Json> parse_with_long_strings(std::string_view body) { return parse_with_long_strings(body, nullptr); }

std::optional<Json> parse_with_long_strings_in_place(std::string&& body) {
  return parse_with_long_strings(std::string_view(body), &body);
}

std::expected<Message, Response> decode_body(std::string_view body) { return decode_body(body, nullptr); }

std::expected<Message, Response> decode_body_in_place(std::string&& body) {
  return decode_body(std::string_view(body), &body);
}

}  // namespace kez::lsp
