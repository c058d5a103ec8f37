// What a Windows console hands over from ReadConsoleW, turned into lines of UTF-8.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/console_input.h"

namespace brantholm {
namespace {

struct TypedCase {
  const char* name;
  std::vector<std::wstring> reads;  // what successive ReadConsoleW calls return
  std::vector<std::string> lines;   // the complete lines, in order
  std::wstring left;                // what waits for the next read
};

class TypedLineTest : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedLineTest, ArrivesAsWholeUtf8Lines) {
  std::wstring typed;
  std::vector<std::string> lines;
  for (const std::wstring& read : GetParam().reads) {
    typed += read;
    while (std::optional<std::string> line = takeTypedLine(typed)) lines.push_back(*line);
  }
  EXPECT_EQ(lines, GetParam().lines);
  EXPECT_EQ(typed, GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, TypedLineTest,
    ::testing::Values(
        TypedCase{"accented",
                  {L"fine 90 Se\u00f1al \u00e1rea\r\n"},
                  {"fine 90 Se\xc3\xb1"
                   "al \xc3\xa1rea"},
                  L""},
        TypedCase{"beyond_the_basic_plane", {L"fine 5 \U0001F69B\r\n"}, {"fine 5 \xf0\x9f\x9a\x9b"}, L""},
        TypedCase{
            "surrogates_split_between_reads", {L"fine 5 \xD83D", L"\xDE9B\r\n"}, {"fine 5 \xf0\x9f\x9a\x9b"}, L""},
        TypedCase{"pasted_lines_in_one_read", {L"create\r\nactive 1\r\nfine 1"}, {"create", "active 1"}, L"fine 1"},
        TypedCase{"unfinished_line", {L"fine 1"}, {}, L"fine 1"}, TypedCase{"empty_line", {L"\r\n"}, {""}, L""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brantholm
