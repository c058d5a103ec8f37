// The WebSocket opening handshake and the frames that follow it, with the answers
// RFC 6455 gives.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "service/http/request_parser.h"
#include "service/websocket/websocket_frames.h"
#include "service/websocket/websocket_handshake.h"

namespace brantholm {
namespace {

// --- The handshake -------------------------------------------------------------

// The request's header as the server's parser reads it.
ParsedRequest parsed(const std::string& header) {
  ParsedRequest request;
  RequestParser parser(request);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(header), ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(parser.is_header_done());
  return request;
}

// An upgrade request whose first line and fields are the ones given.
std::string upgradeRequest(std::string_view requestLine, const std::vector<std::string_view>& fields) {
  std::string header(requestLine);
  header += "\r\nHost: 127.0.0.1:25556\r\n";
  for (const std::string_view field : fields) {
    header += field;
    header += "\r\n";
  }
  return header + "\r\n";
}

constexpr std::string_view kGet = "GET /events HTTP/1.1";
constexpr std::string_view kUpgrade = "Upgrade: websocket";
constexpr std::string_view kConnection = "Connection: Upgrade";
constexpr std::string_view kKey = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==";
constexpr std::string_view kVersion = "Sec-WebSocket-Version: 13";

struct HandshakeCase {
  const char* name;
  std::string_view requestLine;
  std::vector<std::string_view> fields;
  unsigned status;  // 101 when the handshake is sound
};

const HandshakeCase kHandshakeCases[] = {
    {"sound", kGet, {kUpgrade, kConnection, kKey, kVersion}, 101},
    {"tokens in lists and any case",
     kGet,
     {"Upgrade: h2c, WebSocket", "Connection: keep-alive, UPGRADE", kKey, kVersion, "Origin: http://example.com"},
     101},
    {"upgrade token in a second Connection field",
     kGet,
     {kUpgrade, "Connection: keep-alive", "Connection: upgrade", kKey, kVersion},
     101},
    {"the first key counts", kGet, {kUpgrade, kConnection, kKey, "Sec-WebSocket-Key: short", kVersion}, 101},
    {"missing key", kGet, {kUpgrade, kConnection, kVersion}, 400},
    {"key of 15 bytes", kGet, {kUpgrade, kConnection, "Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAA", kVersion}, 400},
    {"key of 17 bytes", kGet, {kUpgrade, kConnection, "Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAAA=", kVersion}, 400},
    {"key without padding", kGet, {kUpgrade, kConnection, "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ", kVersion}, 400},
    {"key not base64", kGet, {kUpgrade, kConnection, "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub2*jZQ==", kVersion}, 400},
    {"version 8", kGet, {kUpgrade, kConnection, kKey, "Sec-WebSocket-Version: 8"}, 426},
    {"missing version", kGet, {kUpgrade, kConnection, kKey}, 426},
    {"no upgrade token in Connection", kGet, {kUpgrade, "Connection: keep-alive", kKey, kVersion}, 400},
    {"no Connection field", kGet, {kUpgrade, kKey, kVersion}, 400},
    {"POST", "POST /events HTTP/1.1", {kUpgrade, kConnection, kKey, kVersion, "Content-Length: 0"}, 400},
    {"HTTP/1.0", "GET /events HTTP/1.0", {kUpgrade, kConnection, kKey, kVersion}, 400},
};

std::optional<std::string_view> headerValue(const Reply& reply, std::string_view name) {
  for (const Header& header : reply.headers) {
    if (header.name == name) return header.value.view();
  }
  return std::nullopt;
}

TEST(WebSocketHandshakeTest, AnswersAsTheRfcSays) {
  for (const HandshakeCase& test : kHandshakeCases) {
    SCOPED_TRACE(test.name);
    const ParsedRequest request = parsed(upgradeRequest(test.requestLine, test.fields));
    ASSERT_TRUE(asksWebSocketUpgrade(request));
    const std::optional<Reply> refusal = webSocketHandshakeRefusal(request);
    if (test.status == 101) {
      EXPECT_FALSE(refusal.has_value());
      continue;
    }
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->status, test.status);
    EXPECT_TRUE(refusal->closeConnection);
    // Only a refusal for the version names the protocol and version the server speaks.
    const auto onlyOn426 = [&](std::string_view value) {
      return test.status == 426 ? std::optional<std::string_view>(value) : std::nullopt;
    };
    EXPECT_EQ(headerValue(*refusal, "Sec-WebSocket-Version"), onlyOn426("13"));
    EXPECT_EQ(refusal->upgrade, onlyOn426("websocket").value_or(""));
  }
}

TEST(WebSocketHandshakeTest, OnlyAnUpgradeToWebSocketAsksForIt) {
  struct Case {
    std::vector<std::string_view> fields;
    bool asks;
  };
  const Case cases[] = {
      {{}, false},        {{"Upgrade: h2c", "Connection: Upgrade"}, false}, {{kConnection, kKey, kVersion}, false},
      {{kUpgrade}, true}, {{"Upgrade: h2c", "Upgrade: WEBSOCKET"}, true},
  };
  for (const Case& test : cases) {
    const std::string request = upgradeRequest(kGet, test.fields);
    SCOPED_TRACE(request);
    EXPECT_EQ(asksWebSocketUpgrade(parsed(request)), test.asks);
  }
}

TEST(WebSocketHandshakeTest, AcceptsWithTheRfcsExampleKey) {
  std::string out = "before";
  appendWebSocketAccept(out, "dGhlIHNhbXBsZSBub25jZQ==");
  EXPECT_EQ(out,
            "before"
            "HTTP/1.1 101 Switching Protocols\r\n"
            "Upgrade: websocket\r\n"
            "Connection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
            "\r\n");
}

// --- Frames --------------------------------------------------------------------

std::string bytes(std::initializer_list<int> values) {
  std::string result;
  for (const int value : values) result += static_cast<char>(value);
  return result;
}

// A frame as a client sends it, masked. Its first byte is given whole (FIN, reserved
// bits, opcode); the length takes the encoding of `lengthCode` (126, 127), or the
// shortest one.
std::string clientFrame(int first, std::string_view payload, std::optional<int> lengthCode = std::nullopt,
                        bool masked = true) {
  constexpr std::array<std::uint8_t, 4> kMask = {0x37, 0xfa, 0x21, 0x3d};
  const std::uint64_t size = payload.size();
  const int code = lengthCode.value_or(size < 126 ? static_cast<int>(size) : size <= 0xFFFF ? 126 : 127);
  std::string frame = bytes({first, (masked ? 0x80 : 0) | code});
  const int lengthBytes = code == 126 ? 2 : code == 127 ? 8 : 0;
  for (int i = lengthBytes; i-- > 0;) frame += static_cast<char>(size >> (8 * i) & 0xFF);
  if (masked) frame.append(kMask.begin(), kMask.end());
  for (std::size_t i = 0; i < payload.size(); ++i) {
    frame += masked ? static_cast<char>(payload[i] ^ kMask[i % 4]) : payload[i];
  }
  return frame;
}

// A frame header announcing `length`, however large, in the encoding of `lengthCode`.
std::string clientHeader(int first, int lengthCode, std::uint64_t length) {
  std::string header = bytes({first, 0x80 | lengthCode});
  const int lengthBytes = lengthCode == 126 ? 2 : 8;
  for (int i = lengthBytes; i-- > 0;) header += static_cast<char>(length >> (8 * i) & 0xFF);
  return header + bytes({1, 2, 3, 4});
}

std::string closePayload(int code, std::string_view reason = {}) {
  return bytes({code >> 8 & 0xFF, code & 0xFF}) + std::string(reason);
}

// What the server answers with.
std::string serverClose(int code) { return bytes({0x88, 2, code >> 8 & 0xFF, code & 0xFF}); }
std::string serverPong(std::string_view payload) {
  return bytes({0x8A, static_cast<int>(payload.size())}) + std::string(payload);
}

using State = WebSocketReader::State;

struct ReaderCase {
  std::string name;
  std::string input;
  std::string answer;
  State state;
};

// Reads the input whole, then byte by byte: the answers and state must not differ.
void expectAnswers(const std::vector<ReaderCase>& cases) {
  for (const ReaderCase& test : cases) {
    SCOPED_TRACE(test.name);
    WebSocketReader whole;
    std::string out;
    EXPECT_EQ(whole.read(test.input, out), test.state);
    EXPECT_EQ(out, test.answer);

    WebSocketReader byByte;
    std::string outByByte;
    State state = State::open;
    for (const char byte : test.input) state = byByte.read(std::string_view(&byte, 1), outByByte);
    EXPECT_EQ(state, test.state);
    EXPECT_EQ(outByByte, test.answer);
  }
}

constexpr int kFin = 0x80;
constexpr int kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA;

TEST(WebSocketReaderTest, AnswersControlFrames) {
  const std::string ping125(125, 'p');
  expectAnswers({
      {"ping echoed", clientFrame(kFin | kPing, "are you there"), serverPong("are you there"), State::open},
      {"empty ping", clientFrame(kFin | kPing, ""), serverPong(""), State::open},
      {"125-byte ping", clientFrame(kFin | kPing, ping125), serverPong(ping125), State::open},
      {"pings in a row", clientFrame(kFin | kPing, "1") + clientFrame(kFin | kPing, "2"),
       serverPong("1") + serverPong("2"), State::open},
      {"pong ignored", clientFrame(kFin | kPong, "unasked"), "", State::open},
      {"close with a code", clientFrame(kFin | kClose, closePayload(1000, "bye")), serverClose(1000), State::close},
      {"close with a private code", clientFrame(kFin | kClose, closePayload(4999)), serverClose(4999), State::close},
      {"close with a registered code", clientFrame(kFin | kClose, closePayload(1014)), serverClose(1014), State::close},
      {"close without a code", clientFrame(kFin | kClose, ""), bytes({0x88, 0}), State::close},
      {"bytes after a close ignored", clientFrame(kFin | kClose, "") + clientFrame(kFin | kPing, "late") + "\xff",
       bytes({0x88, 0}), State::close},
      {"1-byte close", clientFrame(kFin | kClose, "\x03"), serverClose(1002), State::close},
      {"close reason not UTF-8", clientFrame(kFin | kClose, closePayload(1000, "\xc3(")), serverClose(1007),
       State::close},
  });
}

TEST(WebSocketReaderTest, RefusesInvalidCloseCodes) {
  std::vector<ReaderCase> cases;
  for (const int code : {0, 999, 1004, 1005, 1006, 1015, 1016, 1100, 2000, 2999, 5000, 65535}) {
    cases.push_back({"code " + std::to_string(code), clientFrame(kFin | kClose, closePayload(code)), serverClose(1002),
                     State::close});
  }
  expectAnswers(cases);
}

TEST(WebSocketReaderTest, ClosesWithProtocolErrorOnMalformedFrames) {
  std::vector<ReaderCase> cases = {
      {"unmasked", clientFrame(kFin | kText, "hi", std::nullopt, false), serverClose(1002), State::close},
      {"fragmented ping", clientFrame(kPing, "hi"), serverClose(1002), State::close},
      {"fragmented close", clientFrame(kClose, closePayload(1000)), serverClose(1002), State::close},
      {"126-byte ping", clientFrame(kFin | kPing, std::string(126, 'p')), serverClose(1002), State::close},
      {"continuation without a message", clientFrame(kFin, "tail"), serverClose(1002), State::close},
      {"text inside a fragmented message", clientFrame(kText, "a") + clientFrame(kFin | kText, "b"), serverClose(1002),
       State::close},
      {"binary inside a fragmented message", clientFrame(kBinary, "a") + clientFrame(kFin | kBinary, "b"),
       serverClose(1002), State::close},
      {"16-bit length under 126", clientFrame(kFin | kBinary, "short", 126), serverClose(1002), State::close},
      {"64-bit length under 65536", clientFrame(kFin | kBinary, "short", 127), serverClose(1002), State::close},
      {"64-bit length with the top bit", clientHeader(kFin | kBinary, 127, std::uint64_t{1} << 63), serverClose(1002),
       State::close},
  };
  for (const int bit : {0x40, 0x20, 0x10}) {
    cases.push_back({"reserved bit " + std::to_string(bit), clientFrame(kFin | bit | kText, "hi"), serverClose(1002),
                     State::close});
  }
  for (const int opcode : {3, 4, 5, 6, 7, 0xB, 0xC, 0xD, 0xE, 0xF}) {
    cases.push_back(
        {"reserved opcode " + std::to_string(opcode), clientFrame(kFin | opcode, ""), serverClose(1002), State::close});
  }
  expectAnswers(cases);
}

TEST(WebSocketReaderTest, ReadsAndDropsMessagesUpToTheLimit) {
  constexpr std::size_t kLimit = WebSocketReader::kMessageLimit;
  const std::string halfLimit(kLimit / 2, 'x');
  const std::string mebibyte(1024 * 1024, 'x');
  const std::string ping = clientFrame(kFin | kPing, "after");
  expectAnswers({
      {"text", clientFrame(kFin | kText, "{\"type\":\"hello\"}") + ping, serverPong("after"), State::open},
      {"binary that is not UTF-8", clientFrame(kFin | kBinary, "\xff\xfe\xc3") + ping, serverPong("after"),
       State::open},
      {"empty text", clientFrame(kFin | kText, "") + ping, serverPong("after"), State::open},
      {"a message of the limit", clientFrame(kFin | kBinary, std::string(kLimit, 'x')) + ping, serverPong("after"),
       State::open},
      {"fragments up to the limit, a ping between them",
       clientFrame(kText, halfLimit) + ping + clientFrame(kFin, halfLimit) + ping,
       serverPong("after") + serverPong("after"), State::open},
      {"messages one after another, each near the limit",
       clientFrame(kFin | kText, halfLimit + halfLimit) + clientFrame(kFin | kText, halfLimit + halfLimit) + ping,
       serverPong("after"), State::open},
      {"a 1 MiB message", clientFrame(kFin | kBinary, mebibyte), serverClose(1009), State::close},
      {"a message over the limit by one", clientFrame(kFin | kText, std::string(kLimit + 1, 'x')), serverClose(1009),
       State::close},
      {"fragments over the limit", clientFrame(kBinary, halfLimit) + clientFrame(kFin, halfLimit + "x"),
       serverClose(1009), State::close},
      {"the largest length announced", clientHeader(kFin | kBinary, 127, (std::uint64_t{1} << 63) - 1),
       serverClose(1009), State::close},
  });
}

TEST(WebSocketReaderTest, ChecksTextIsUtf8AcrossFrames) {
  // "é" is C3 A9, "€" is E2 82 AC, "😀" is F0 9F 98 80.
  expectAnswers({
      {"UTF-8 split across frames, a ping between",
       clientFrame(kText, "caf\xc3") + clientFrame(kFin | kPing, "") + clientFrame(0, "\xa9 \xe2\x82") +
           clientFrame(kFin, "\xac \xf0\x9f\x98\x80"),
       serverPong(""), State::open},
      {"a stray continuation byte", clientFrame(kFin | kText, "caf\xa9"), serverClose(1007), State::close},
      {"an overlong form", clientFrame(kFin | kText, "\xc0\xaf"), serverClose(1007), State::close},
      {"a surrogate", clientFrame(kFin | kText, "\xed\xa0\x80"), serverClose(1007), State::close},
      {"past U+10FFFF", clientFrame(kFin | kText, "\xf4\x90\x80\x80"), serverClose(1007), State::close},
      {"cut short at the message's end", clientFrame(kText, "caf") + clientFrame(kFin, "\xc3"), serverClose(1007),
       State::close},
      {"invalid in a first fragment, before the rest comes", clientFrame(kText, "\xff"), serverClose(1007),
       State::close},
  });
}

TEST(WebSocketReaderTest, WaitsForTheRestOfAFrame) {
  const std::string ping = clientFrame(kFin | kPing, "half");
  const std::string text = clientFrame(kFin | kText, std::string(300, 'x'));
  expectAnswers({
      {"half a ping", ping.substr(0, ping.size() / 2), "", State::open},
      {"one byte of a header", ping.substr(0, 1), "", State::open},
      {"a 16-bit length cut short", text.substr(0, 3), "", State::open},
      {"half a text", text.substr(0, text.size() / 2), "", State::open},
  });
}

TEST(WebSocketFramesTest, ServerFramesTakeTheShortestLength) {
  struct Case {
    std::size_t size;
    std::string header;
  };
  const Case cases[] = {
      {0, bytes({0x81, 0})},
      {125, bytes({0x81, 125})},
      {126, bytes({0x81, 126, 0, 126})},
      {65535, bytes({0x81, 126, 0xFF, 0xFF})},
      {65536, bytes({0x81, 127, 0, 0, 0, 0, 0, 1, 0, 0})},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.size);
    const std::string payload(test.size, 'j');
    std::string out = "before";
    appendTextFrame(out, payload);
    EXPECT_EQ(out, "before" + test.header + payload);
  }
}

TEST(WebSocketFramesTest, CloseFramesCarryTheCodeInNetworkOrder) {
  std::string out;
  appendCloseFrame(out, kCloseGoingAway);
  appendCloseFrame(out);
  EXPECT_EQ(out, bytes({0x88, 2, 0x03, 0xE9, 0x88, 0}));
}

}  // namespace
}  // namespace brantholm
