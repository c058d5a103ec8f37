#include "service/http/path_clean.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brantholm {
namespace {

struct SplitCase {
  std::string target;
  std::optional<std::string> path;  // nullopt: rejected
  std::string query;
  std::optional<std::string> authority = std::nullopt;  // nullopt: origin form
};

TEST(SplitRequestTargetTest, TakesPathQueryAndAuthorityFromOriginAndAbsoluteForm) {
  const SplitCase cases[] = {
      {"/fines", "/fines", ""},
      {"/fines?since=3&x", "/fines", "since=3&x"},
      {"/?", "/", ""},
      {"/a?b?c", "/a", "b?c"},
      {"http://127.0.0.1:25556/fines?x=1", "/fines", "x=1", "127.0.0.1:25556"},
      {"HTTP://host//health", "//health", "", "host"},
      {"svn+ssh.1://host?q", "", "q", "host"},
      {"http://host", "", "", "host"},
      {"http://u@[::1]:1/a:b@c?d/e", "/a:b@c", "d/e", "u@[::1]:1"},
      {"http:///fines", "/fines", "", ""},
      {"/http://host/fines", "/http://host/fines", ""},
      {"fines", std::nullopt, ""},
      {"*", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"://host/fines", std::nullopt, ""},
      {"1http://host/fines", std::nullopt, ""},
      {"ht tp://host/fines", std::nullopt, ""},
      {"host:25556", std::nullopt, ""},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.target);
    const std::optional<RequestTarget> split = splitRequestTarget(c.target);
    ASSERT_EQ(split.has_value(), c.path.has_value());
    if (!split) continue;
    EXPECT_EQ(split->path, *c.path);
    EXPECT_EQ(split->query, c.query);
    EXPECT_EQ(split->authority, c.authority);
  }
}

TEST(PercentDecodeTest, DecodesEscapesAndRejectsBrokenOnes) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/fines", "/fines"},
      {"/%66ines", "/fines"},
      {"/a%2Fb%2fc", "/a/b/c"},
      {"/100%25", "/100%"},
      {"/%00%ff", std::string("/\0\xff", 3)},
      {"/+", "/+"},
      {"", ""},
      {"/%zz", std::nullopt},
      {"/%4", std::nullopt},
      {"/%4g", std::nullopt},
      {"/%", std::nullopt},
      {"%%41", std::nullopt},
  };
  for (const auto& [encoded, decoded] : cases) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(percentDecode(encoded), decoded);
  }
}

TEST(CleanPathTest, ResolvesSlashesAndDotSegments) {
  const std::pair<std::string, std::string> cases[] = {
      {"/", "/"},
      {"", "/"},
      {"/fines", "/fines"},
      {"/fines/", "/fines/"},
      {"//fines", "/fines"},
      {"/fines//", "/fines/"},
      {"///a//b", "/a/b"},
      {"/x/../fines", "/fines"},
      {"/./health", "/health"},
      {"/fines/.", "/fines"},
      {"/fines/./", "/fines/"},
      {"/fines/..", "/"},
      {"/fines/../", "/"},
      {"/..", "/"},
      {"/../../fines", "/fines"},
      {"/a/b/../../../c/", "/c/"},
      {"/.../..a/a..", "/.../..a/a.."},
  };
  for (const auto& [path, clean] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(cleanPath(path), clean);
    EXPECT_EQ(cleanPath(clean), clean);
  }
}

TEST(PercentEncodeTest, EscapesEverythingAHeaderMustNotCarry) {
  EXPECT_EQ(percentEncodePath("/a:b@c!$&'()*+,;=-._~/Z9"), "/a:b@c!$&'()*+,;=-._~/Z9");
  EXPECT_EQ(percentEncodePath("/a b\r\n%?#\x7f\xff"), "/a%20b%0D%0A%25%3F%23%7F%FF");
  EXPECT_EQ(percentEncodeQuery("a=1&b=%20/?"), "a=1&b=%20/?");
  EXPECT_EQ(percentEncodeQuery("a b\r\n#\x01\x80"), "a%20b%0D%0A%23%01%80");
}

TEST(PercentEncodeTest, PathRoundTripsThroughDecodeForEveryByte) {
  std::string every;
  for (int byte = 0; byte < 256; ++byte) every += static_cast<char>(byte);
  const std::string encoded = percentEncodePath(every);
  for (const char c : encoded) {
    EXPECT_TRUE(c > 0x20 && c < 0x7f) << static_cast<int>(c);
  }
  EXPECT_EQ(percentDecode(encoded), every);
}

}  // namespace
}  // namespace brantholm
