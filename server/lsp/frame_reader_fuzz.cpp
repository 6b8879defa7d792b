// Any bytes, cut into pieces anywhere, through the frame reader and the
// message decoder: nothing may crash, every body must read the same through
// the decoder that borrows it and the one that decodes into it, and every
// message read, written out as a frame again, must read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>

#include "server/lsp/framing.hpp"

namespace {

// The reader decodes a body into its own buffer; it must read every body
// as the decoder that borrows it does.
void check_in_place(const std::string& body, const std::expected<kez::lsp::Message, kez::lsp::Response>& borrowed) {
  using namespace kez::lsp;
  auto taken = decode_body_in_place(std::string(body));
  if (taken.has_value() != borrowed.has_value()) std::abort();
  if (!borrowed) {
    if (encode_frame(taken.error()) != encode_frame(borrowed.error())) std::abort();
    return;
  }
  if (message_to_json(*taken) != message_to_json(*borrowed)) std::abort();
  const auto* a = std::get_if<Notification>(&*taken);
  const auto* b = std::get_if<Notification>(&*borrowed);
  if ((a && a->repaired) != (b && b->repaired)) std::abort();
}

void check_round_trip(const kez::lsp::Message& message) {
  using namespace kez::lsp;
  std::string frame = encode_frame(message);
  FrameDecoder decoder;
  decoder.feed(frame);
  auto body = decoder.next();
  if (!body || !*body || !decoder.idle()) std::abort();
  auto again = decode_body(**body);
  if (!again) std::abort();
  if (message_to_json(*again) != message_to_json(message)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kez::lsp;
  if (size == 0) return 0;
  // The first byte picks the read size, so headers and bodies split anywhere.
  const std::size_t step = std::size_t{data[0]} + 1;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  FrameDecoder decoder;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    decoder.feed(bytes.substr(at, step));
    while (true) {
      auto body = decoder.next();
      if (!body) return 0;  // a broken header ends the stream
      if (!*body) break;
      auto message = decode_body(**body);
      check_in_place(**body, message);
      if (message) check_round_trip(*message);
    }
  }
  return 0;
}
