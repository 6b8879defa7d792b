// Any bytes, cut into pieces anywhere, through the frame reader and the
// message decoder: nothing may crash, and every message read, written out as
// a frame again, must read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/lsp/framing.hpp"

namespace {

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
      if (message) check_round_trip(*message);
    }
  }
  return 0;
}
