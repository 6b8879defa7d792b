#include "server/lsp/framing.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kez::lsp {
namespace {

std::string frame_of(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

struct Decoded {
  std::vector<std::string> bodies;
  std::optional<std::string> error;
};

Decoded decode_pieces(const std::vector<std::string>& pieces) {
  FrameDecoder decoder;
  Decoded out;
  for (const std::string& piece : pieces) {
    decoder.feed(piece);
    while (true) {
      auto next = decoder.next();
      if (!next) {
        out.error = next.error().text;
        return out;
      }
      if (!*next) break;
      out.bodies.push_back(std::move(**next));
    }
  }
  return out;
}

struct FrameCase {
  const char* name;
  std::vector<std::string> pieces;
  std::vector<std::string> bodies;
  const char* error;  // a substring of the error, or null for none
};

TEST(FrameDecoder, SplitsStreamsIntoBodies) {
  const std::string a = R"({"jsonrpc":"2.0","method":"a"})";
  const std::string b = R"({"jsonrpc":"2.0","id":1,"method":"b"})";
  const std::vector<FrameCase> cases = {
      {"one frame", {frame_of(a)}, {a}, nullptr},
      {"two frames in one read", {frame_of(a) + frame_of(b)}, {a, b}, nullptr},
      {"content type ignored",
       {"Content-Length: " + std::to_string(a.size()) +
        "\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n" + a},
       {a},
       nullptr},
      {"header order free", {"X-Other: 1\r\ncontent-length: " + std::to_string(a.size()) + "\r\n\r\n" + a}, {a}, nullptr},
      {"header split in the terminator", {"Content-Length: " + std::to_string(a.size()) + "\r\n\r", "\n" + a}, {a}, nullptr},
      {"body split", {frame_of(a).substr(0, 30), frame_of(a).substr(30)}, {a}, nullptr},
      {"empty body", {"Content-Length: 0\r\n\r\n"}, {""}, nullptr},
      {"incomplete body waits", {frame_of(a).substr(0, frame_of(a).size() - 1)}, {}, nullptr},
      {"no content length", {"Content-Type: x\r\n\r\n{}"}, {}, "without Content-Length"},
      {"length not a number", {"Content-Length: 1x\r\n\r\n{}"}, {}, "not a number"},
      {"negative length", {"Content-Length: -1\r\n\r\n{}"}, {}, "not a number"},
      {"line without colon", {"Content-Length 2\r\n\r\n{}"}, {}, "without a colon"},
      {"conflicting lengths", {"Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}"}, {}, "conflicting"},
      {"length over the cap", {"Content-Length: 67108865\r\n\r\n"}, {}, "64 MiB"},
      {"huge length does not overflow", {"Content-Length: 99999999999999999999999999\r\n\r\n"}, {}, "64 MiB"},
      {"endless header", {std::string(kMaxHeaderBytes + 1, 'x')}, {}, "too long"},
      {"good frame before a broken one", {frame_of(a) + "garbage\r\n\r\n"}, {a}, "without a colon"},
  };
  for (const FrameCase& c : cases) {
    Decoded got = decode_pieces(c.pieces);
    EXPECT_EQ(got.bodies, c.bodies) << c.name;
    if (c.error) {
      ASSERT_TRUE(got.error.has_value()) << c.name;
      EXPECT_NE(got.error->find(c.error), std::string::npos) << c.name << ": " << *got.error;
    } else {
      EXPECT_FALSE(got.error.has_value()) << c.name << ": " << got.error.value_or("");
    }
  }
}

TEST(FrameDecoder, EverySplitPointOfTwoFramesGivesBoth) {
  const std::string a = R"({"method":"é"})";
  const std::string b = R"({"id":"x","result":null})";
  const std::string stream = "Content-Type: t\r\n" + frame_of(a) + frame_of(b);
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    Decoded got = decode_pieces({stream.substr(0, cut), stream.substr(cut)});
    EXPECT_EQ(got.bodies, (std::vector<std::string>{a, b})) << "cut at " << cut;
    EXPECT_FALSE(got.error.has_value()) << "cut at " << cut;
  }
}

TEST(FrameDecoder, SeveralMegabytesInSmallReads) {
  std::string body = R"({"method":"big","params":")" + std::string(5 << 20, 'q') + "\"}";
  std::string stream = frame_of(body);
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < stream.size(); at += 65536) pieces.push_back(stream.substr(at, 65536));
  FrameDecoder decoder;
  std::vector<std::string> bodies;
  for (const std::string& piece : pieces) {
    decoder.feed(piece);
    auto next = decoder.next();
    ASSERT_TRUE(next.has_value());
    if (*next) bodies.push_back(std::move(**next));
  }
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], body);
  EXPECT_TRUE(decoder.idle());
}

// A large body read in pieces, with the frames around it arriving in the
// same reads as its first and last bytes.
TEST(FrameDecoder, LargeBodyBetweenSmallFramesInSharedReads) {
  const std::string before = R"({"method":"a"})";
  const std::string large = R"({"method":"big","params":")" + std::string((3 << 20) + 17, 'q') + "\"}";
  const std::string after = R"({"method":"b"})";
  const std::string stream = frame_of(before) + frame_of(large) + frame_of(after);
  for (std::size_t read : {std::size_t{4096}, std::size_t{65536}, std::size_t{1} << 20}) {
    FrameDecoder decoder;
    std::vector<std::string> bodies;
    for (std::size_t at = 0; at < stream.size(); at += read) {
      decoder.feed(std::string_view(stream).substr(at, read));
      while (true) {
        auto next = decoder.next();
        ASSERT_TRUE(next.has_value());
        if (!*next) break;
        bodies.push_back(std::move(**next));
      }
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{before, large, after})) << read;
    EXPECT_TRUE(decoder.idle()) << read;
  }
  // The last read of the large body ends inside the next frame's header,
  // its body, or just after it: what follows the body is kept whole.
  const std::size_t large_end = frame_of(before).size() + frame_of(large).size();
  for (std::size_t into : {std::size_t{0}, std::size_t{10}, frame_of(after).size() - 1, frame_of(after).size()}) {
    Decoded got = decode_pieces({stream.substr(0, 100), stream.substr(100, large_end + into - 100),
                                 stream.substr(large_end + into)});
    EXPECT_EQ(got.bodies, (std::vector<std::string>{before, large, after})) << into;
    EXPECT_FALSE(got.error.has_value()) << into;
  }
}

TEST(EncodeFrame, WritesLengthHeaderAndCompactJson) {
  struct Case {
    Message message;
    std::string body;
  };
  const std::vector<Case> cases = {
      {Response::ok(RequestId(std::int64_t{7}), nullptr), R"({"id":7,"jsonrpc":"2.0","result":null})"},
      {Response::ok(RequestId(std::string("a")), Json{{"b", {1, 2}}}), R"({"id":"a","jsonrpc":"2.0","result":{"b":[1,2]}})"},
      {Response::fail(std::nullopt, -32700, "bad"), R"({"error":{"code":-32700,"message":"bad"},"id":null,"jsonrpc":"2.0"})"},
      {Notification{"n", nullptr}, R"({"jsonrpc":"2.0","method":"n"})"},
      {Request{RequestId(std::int64_t{2}), "client/registerCapability", Json{{"registrations", Json::array()}}},
       R"({"id":2,"jsonrpc":"2.0","method":"client/registerCapability","params":{"registrations":[]}})"},
      // Invalid UTF-8 in a text is replaced, never an encoding failure.
      {Notification{"n", Json("\xff")}, "{\"jsonrpc\":\"2.0\",\"method\":\"n\",\"params\":\"\xEF\xBF\xBD\"}"},
      {Notification{"\xff", nullptr}, "{\"jsonrpc\":\"2.0\",\"method\":\"\xEF\xBF\xBD\"}"},
      // Params written ahead go out as they are.
      {Notification{"n", nullptr, false, R"({"a":[1,{"b":null}]})"}, R"({"jsonrpc":"2.0","method":"n","params":{"a":[1,{"b":null}]}})"},
      {Request{RequestId(std::string("x")), "m", nullptr}, R"({"id":"x","jsonrpc":"2.0","method":"m"})"},
      {Response::ok(RequestId(std::int64_t{3}), Json::array({Json::object(), "\xff"})),
       "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":[{},\"\xEF\xBF\xBD\"]}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode_frame(c.message), "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body);
    // The frame is written member by member; the JSON form of the message
    // is what the rest of the layer reads, and the two must agree.
    EXPECT_EQ(dump_compact(message_to_json(c.message)), c.body);
  }
  // Params written ahead are written from where they are, not copied into
  // the frame.
  Notification ahead{"n", nullptr};
  ahead.params_text = R"({"a":1})";
  const Message message(std::move(ahead));
  const FramePieces pieces = encode_frame_pieces(message);
  EXPECT_EQ(pieces.middle.data(), std::get<Notification>(message).params_text->data());
  EXPECT_EQ(pieces.head + std::string(pieces.middle) + pieces.tail, encode_frame(message));
}

TEST(DecodeBody, ClassifiesMessagesAndRefusesTheRest) {
  struct Case {
    std::string body;
    std::int32_t error;  // 0 for a message
    int kind;            // variant index of the message: request 0, response 1, notification 2
  };
  const std::string deep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  const std::string deep_enough = std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']');
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"m","params":{}})", 0, 0},
      {R"({"jsonrpc":"2.0","id":"s","method":"m"})", 0, 0},
      {R"({"jsonrpc":"2.0","method":"m"})", 0, 2},
      {R"({"jsonrpc":"2.0","id":1,"result":null})", 0, 1},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"x","data":5}})", 0, 1},
      {R"({"jsonrpc":"2.0","id":1,"method":"m","params":)" + deep_enough + "}", 0, 0},
      {"{", error_code::kParseError, 0},
      {"", error_code::kParseError, 0},
      {"{\"id\":1,\"method\":\"\xff\"}", error_code::kParseError, 0},
      {deep, error_code::kParseError, 0},
      {"[1]", error_code::kInvalidRequest, 0},
      {R"({"jsonrpc":"2.0"})", error_code::kInvalidRequest, 0},
      {R"({"id":1.5,"method":"m"})", error_code::kInvalidRequest, 0},
      {R"({"id":{},"method":"m"})", error_code::kInvalidRequest, 0},
      {R"({"id":18446744073709551615,"method":"m"})", error_code::kInvalidRequest, 0},
      {R"({"method":3})", error_code::kInvalidRequest, 0},
      {R"({"id":1})", error_code::kInvalidRequest, 0},
      {R"({"id":1,"result":1,"error":{"code":1,"message":""}})", error_code::kInvalidRequest, 0},
      {R"({"id":1,"error":{"code":1.5,"message":""}})", error_code::kInvalidRequest, 0},
  };
  for (const Case& c : cases) {
    auto got = decode_body(c.body);
    if (c.error == 0) {
      ASSERT_TRUE(got.has_value()) << c.body.substr(0, 80);
      EXPECT_EQ(static_cast<int>(got->index()), c.kind) << c.body.substr(0, 80);
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.body.substr(0, 80);
    ASSERT_TRUE(got.error().error.has_value());
    EXPECT_EQ(got.error().error->code, c.error) << c.body.substr(0, 80);
    EXPECT_FALSE(got.error().id.has_value());
  }
}

TEST(DecodeBody, KeepsIdsAndParamsAsSent) {
  auto request = decode_body(R"({"id":-3,"method":"m"})");
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(std::get<Request>(*request).id, RequestId(std::int64_t{-3}));
  EXPECT_TRUE(std::get<Request>(*request).params.is_null());
  auto text_id = decode_body(R"({"id":"7","method":"m","params":[1]})");
  ASSERT_TRUE(text_id.has_value());
  EXPECT_EQ(std::get<Request>(*text_id).id, RequestId(std::string("7")));
  EXPECT_EQ(std::get<Request>(*text_id).params, Json::parse("[1]"));
  auto error = decode_body(R"({"id":4,"error":{"code":-32601,"message":"no"}})");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(std::get<Response>(*error).error, (ResponseError{-32601, "no"}));
  EXPECT_FALSE(std::get<Response>(*error).result.has_value());
}

// The client waits for the answer to a request it sent, however broken its
// method; a response with a broken error is no request and gets no id.
TEST(DecodeBody, AnswersAnUnreadableMethodUnderTheRequestsId) {
  struct Case {
    std::string body;
    std::optional<RequestId> id;
  };
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":7,"method":3})", RequestId(std::int64_t{7})},
      {R"({"jsonrpc":"2.0","id":"x","method":null})", RequestId(std::string("x"))},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"m"})", std::nullopt},
      {R"({"jsonrpc":"2.0","method":["m"]})", std::nullopt},
      {R"({"jsonrpc":"2.0","id":4,"error":{"code":"x","message":""}})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = decode_body(c.body);
    ASSERT_FALSE(got.has_value()) << c.body;
    ASSERT_TRUE(got.error().error.has_value());
    EXPECT_EQ(got.error().error->code, error_code::kInvalidRequest) << c.body;
    EXPECT_EQ(got.error().id, c.id) << c.body;
  }
}

// A document whose bytes are not UTF-8 still opens, read with U+FFFD, and
// the message says it was mended; a request is refused as before.
TEST(DecodeBody, MendsTheTextOfANotificationOnly) {
  struct Case {
    std::string body;
    std::string text;  // the "t" member once read
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"{\"method\":\"m\",\"params\":{\"t\":\"a\xff\xfe b\"}}", "a" + fffd + fffd + " b"},
      {R"({"method":"m","params":{"t":"x\ud800y"}})", "x" + fffd + "y"},
      {R"({"method":"m","params":{"t":"\udc00\\ud800"}})", fffd + "\\ud800"},
      {"{\"method\":\"m\",\"params\":{\"t\":\"\xc3(\\ud83d\\ude00\"}}", fffd + "(\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    auto got = decode_body(c.body);
    ASSERT_TRUE(got.has_value()) << c.body;
    const auto& notification = std::get<Notification>(*got);
    EXPECT_TRUE(notification.repaired) << c.body;
    EXPECT_EQ(notification.params["t"].get<std::string>(), c.text) << c.body;
  }
  auto clean = decode_body(R"({"method":"m","params":{"t":"\ud83d\ude00"}})");
  ASSERT_TRUE(clean.has_value());
  EXPECT_FALSE(std::get<Notification>(*clean).repaired);
  auto request = decode_body("{\"id\":3,\"method\":\"m\",\"params\":{\"t\":\"\xff\"}}");
  ASSERT_FALSE(request.has_value());
  EXPECT_EQ(request.error().error->code, error_code::kParseError);
}

// Long strings are decoded apart from the JSON parser; what comes out is
// what the parser makes of the same text, and where the parser would refuse
// or repair a string, the fast path declines and leaves the text to it.
TEST(DecodeBody, LongStringsReadAsTheParserReadsThem) {
  const std::string pad(kLongJsonString, 'a');
  struct Case {
    std::string piece;  // JSON string contents, after the padding
    bool taken;
  };
  const std::vector<Case> cases = {
      {"plain text", true},
      {R"(\"\\\/\b\f\n\r\t)", true},
      {R"(\u00e9\u20AC\ud83d\ude00\u0000)", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"\xff", false},
      {"\xC0\xAF", false},
      {"\xED\xA0\x80", false},
      {R"(\ud800x)", false},
      {R"(\ude00)", false},
      {R"(\ud83d\u0041)", false},
      {"\x01", false},
      {R"(\q)", false},
      {R"(\u12)", false},
  };
  for (const Case& c : cases) {
    const std::string body = R"({"method":"m","params":{"text":")" + pad + c.piece +
                             R"(","rest":[")" + c.piece + pad + R"(",1,"short"]}})";
    const std::optional<Json> fast = parse_with_long_strings(body);
    ASSERT_EQ(fast.has_value(), c.taken) << c.piece;
    const Json reference = Json::parse(body, nullptr, false);
    EXPECT_EQ(reference.is_discarded(), !c.taken) << c.piece;
    if (fast) {
      EXPECT_EQ(*fast, reference) << c.piece;
    }
    // Decoded into the body's own buffer, the same; declined, the body is
    // left as it came, for the parser to read.
    std::string owned = body;
    const std::optional<Json> in_place = parse_with_long_strings_in_place(std::move(owned));
    ASSERT_EQ(in_place.has_value(), c.taken) << c.piece;
    if (in_place) {
      EXPECT_EQ(*in_place, reference) << c.piece;
    } else {
      EXPECT_EQ(owned, body) << c.piece;
    }
  }

  // Decoded where it stands, the text shrinks by every escape, however they
  // lie: at its ends, packed together, and wider characters among them.
  // Each string is the first of its body and decoded in place; the one
  // after it is decoded apart, from bytes the first did not overwrite.
  const std::vector<std::string> packed = {
      R"(\n)" + pad + R"(\n)",
      std::string(kLongJsonString, '\\'),
      [] {
        std::string escapes;
        while (escapes.size() < kLongJsonString) escapes += R"(\n\"\u00e9\ud83d\ude00\t\/)";
        return escapes;
      }(),
      "\xF0\x9F\x98\x80" + pad + R"(\u20ac)",
  };
  for (const std::string& contents : packed) {
    const std::string body = R"({"method":"m","params":{"text":")" + contents + R"(","next":")" + contents + R"("}})";
    const Json reference = Json::parse(body, nullptr, false);
    ASSERT_FALSE(reference.is_discarded()) << contents.substr(0, 40);
    std::string owned = body;
    const std::optional<Json> in_place = parse_with_long_strings_in_place(std::move(owned));
    ASSERT_TRUE(in_place.has_value()) << contents.substr(0, 40);
    EXPECT_EQ(*in_place, reference) << contents.substr(0, 40);
  }

  // A string that reads as a mark once decoded (its "k" escaped) stands
  // beside the marks; the fast paths decline, and the body is whole for the
  // parser.
  const std::string spoof = R"({"method":"m","params":{"text":")" + pad + R"(","b":"\u0000\u006bez-long-string:0"}})";
  EXPECT_FALSE(parse_with_long_strings(spoof));
  std::string spoof_owned = spoof;
  EXPECT_FALSE(parse_with_long_strings_in_place(std::move(spoof_owned)));
  EXPECT_EQ(spoof_owned, spoof);
  auto spoof_read = decode_body_in_place(std::string(spoof));
  ASSERT_TRUE(spoof_read.has_value());
  EXPECT_EQ(std::get<Notification>(*spoof_read).params, Json::parse(spoof)["params"]);

  // A long key, a body holding the mark itself, and short strings alone are
  // left to the parser.
  EXPECT_FALSE(parse_with_long_strings(R"({")" + pad + R"(":1})"));
  EXPECT_FALSE(parse_with_long_strings(R"({"a":")" + pad + R"(","b":"\u0000kez-long-string:0"})"));
  EXPECT_FALSE(parse_with_long_strings(R"({"a":"short","b":[1,2]})"));

  // The message comes out as the parser's, the repair of a notification's
  // broken text included.
  const std::string open = R"({"method":"textDocument/didOpen","params":{"text":")" + pad + R"(\n"}})";
  auto decoded = decode_body(open);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(std::get<Notification>(*decoded).params["text"].get<std::string>(), pad + "\n");
  auto repaired = decode_body(R"({"method":"m","params":{"text":")" + pad + "\xff\"}}");
  ASSERT_TRUE(repaired.has_value());
  EXPECT_TRUE(std::get<Notification>(*repaired).repaired);
  EXPECT_EQ(std::get<Notification>(*repaired).params["text"].get<std::string>(), pad + "\xEF\xBF\xBD");

  // The reader's own decoding, which takes the body, reads every message as
  // the one that borrows it: a text, a repaired text, a request refused
  // for its broken text, JSON cut short, a request with two long strings.
  const std::vector<std::string> bodies = {
      open,
      R"({"method":"m","params":{"text":")" + pad + "\xff\"}}",
      R"({"id":3,"method":"m","params":{"text":")" + pad + "\xff\"}}",
      R"({"method":"m","params":{"text":")" + pad + R"("})",
      R"({"id":4,"method":"m","params":[")" + pad + R"(\u00e9",")" + pad + R"("]})",
  };
  for (const std::string& body : bodies) {
    auto borrowed = decode_body(body);
    auto taken = decode_body_in_place(std::string(body));
    ASSERT_EQ(taken.has_value(), borrowed.has_value()) << body.substr(0, 60);
    if (borrowed) {
      EXPECT_EQ(message_to_json(*taken), message_to_json(*borrowed)) << body.substr(0, 60);
      const auto* notification = std::get_if<Notification>(&*taken);
      EXPECT_EQ(notification && notification->repaired, std::holds_alternative<Notification>(*borrowed) &&
                                                            std::get<Notification>(*borrowed).repaired);
    } else {
      EXPECT_EQ(encode_frame(taken.error()), encode_frame(borrowed.error())) << body.substr(0, 60);
    }
  }
}

// Long strings made of every kind of piece at random, a broken one among
// them now and then: decoded into the body's own buffer, each body reads as
// the decoder that borrows it reads it, and as the parser does when it
// takes the text. The generator is seeded, so every run tries the same.
TEST(DecodeBody, InPlaceReadsMixedLongStringsAsTheParser) {
  const std::vector<std::string> pieces = {
      "plain text ", "x", R"(\n)", R"(\")", R"(\\)", R"(\/)", R"(\b)", R"(\f)", R"(\r)", R"(\t)",
      R"(\u0041)", R"(\u00e9)", R"(\u20AC)", R"(\uffff)", R"(\ud83d\ude00)", R"(\uDBFF\uDFFF)",
      "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x7F"};
  const std::vector<std::string> broken = {"\x01", "\xff", "\xC3", R"(\ud800)", R"(\udc00)", R"(\x)", R"(\u00g0)"};
  std::mt19937 random(20261217);
  auto contents = [&](std::size_t at_least, bool may_break) {
    std::string out;
    while (out.size() < at_least) out += pieces[random() % pieces.size()];
    if (may_break && random() % 3 == 0) out.insert(random() % (out.size() + 1), broken[random() % broken.size()]);
    return out;
  };
  for (int round = 0; round < 64; ++round) {
    const std::string first = contents(kLongJsonString + random() % 512, true);
    const std::string second = random() % 2 == 0 ? contents(kLongJsonString, true) : contents(8, false);
    const bool request = random() % 3 == 0;
    const std::string body = std::string(request ? R"({"id":1,)" : "{") + R"("method":"m","params":{"text":")" + first +
                             R"(","more":[")" + second + R"("]}})";
    auto borrowed = decode_body(body);
    auto taken = decode_body_in_place(std::string(body));
    ASSERT_EQ(taken.has_value(), borrowed.has_value()) << round;
    const Json reference = Json::parse(body, nullptr, false);
    if (!reference.is_discarded()) {
      ASSERT_TRUE(taken.has_value()) << round;
      EXPECT_EQ(message_to_json(*taken), message_to_json(*borrowed)) << round;
      EXPECT_EQ(message_to_json(*taken)["params"], reference["params"]) << round;
    } else if (taken) {
      // Read only once repaired, as the parser refused it.
      EXPECT_TRUE(std::get<Notification>(*taken).repaired) << round;
      EXPECT_EQ(message_to_json(*taken), message_to_json(*borrowed)) << round;
    } else {
      EXPECT_EQ(encode_frame(taken.error()), encode_frame(borrowed.error())) << round;
    }
  }
}

TEST(JsonDepth, IgnoresBracketsInStrings) {
  EXPECT_TRUE(json_depth_within(R"({"a":"[[[[[["})", 1));
  EXPECT_TRUE(json_depth_within(R"(["\"[[["])", 1));
  EXPECT_FALSE(json_depth_within(R"([["\\"]])", 1));
  EXPECT_TRUE(json_depth_within(R"([["\\"]])", 2));
}

}  // namespace
}  // namespace kez::lsp
