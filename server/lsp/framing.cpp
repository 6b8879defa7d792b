#include "server/lsp/framing.hpp"

#include "common/text/utf8.hpp"

#include <algorithm>
#include <cctype>

namespace kez::lsp {
namespace {

constexpr std::string_view kContentLength = "content-length";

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
  return true;
}

std::expected<std::optional<std::string>, FrameError> FrameDecoder::next() {
  if (!body_length_) {
    auto header = read_header();
    if (!header) return std::unexpected(header.error());
    if (!*header) return std::optional<std::string>();
  }
  if (pending_.size() - consumed_ < *body_length_) return std::optional<std::string>();
  std::string body = pending_.substr(consumed_, *body_length_);
  consumed_ += *body_length_;
  body_length_.reset();
  compact();
  return std::optional<std::string>(std::move(body));
}

std::string encode_frame(const Message& message) {
  std::string body = dump_compact(message_to_json(message));
  std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  frame += body;
  return frame;
}

bool json_depth_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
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

std::expected<Message, Response> decode_body(std::string_view body) {
  if (!json_depth_within(body, kMaxJsonDepth)) {
    return std::unexpected(Response::fail(std::nullopt, error_code::kParseError, "JSON nested too deeply"));
  }
  Json value = Json::parse(body.begin(), body.end(), nullptr, false);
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
  auto message = message_from_json(value);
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

}  // namespace kez::lsp
