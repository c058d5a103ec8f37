#include "capture/telemetry_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "capture/fine_log.h"
#include "capture/little_endian.h"
#include "platform/console.h"

namespace brantholm {
namespace {

// A block in memory, written the way a publisher writes it.
struct FakeBlock {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(block::kSize);

  const std::uint8_t* view() const { return bytes.data(); }
  void setActive(bool active) { bytes[block::kTelemetryActive] = active ? 1 : 0; }
  void setFlag(bool flag) { bytes[block::kFineFlag] = flag ? 1 : 0; }
  void setRevision(std::uint32_t revision) { toLittleEndian(revision, &bytes[block::kPluginRevision]); }
  void setAmount(std::int64_t amount) { toLittleEndian(static_cast<std::uint64_t>(amount), &bytes[block::kFineAmount]); }
  void setOffenceBytes(std::string_view field) {
    std::memset(&bytes[block::kFineOffence], 0, block::kFineOffenceWidth);
    std::memcpy(&bytes[block::kFineOffence], field.data(), field.size());
  }
};

TEST(ReadStringTest, EndsAtTheFirstZeroByteOrTheWidth) {
  struct Case {
    std::string field;
    std::string expected;
  };
  const Case cases[] = {
      {std::string("\0abc", 4), ""},
      {"Exceso de velocidad", "Exceso de velocidad"},
      {std::string("ab\0cd", 5), "ab"},
      {"  spaces kept  ", "  spaces kept  "},
      {"\xff\xfe raw bytes", "\xff\xfe raw bytes"},
      {std::string(32, 'x'), std::string(32, 'x')},
  };
  for (const Case& c : cases) {
    FakeBlock block;
    block.setOffenceBytes(c.field);
    block.bytes[block::kFineOffence + block::kFineOffenceWidth] = 'z';  // the next field
    EXPECT_EQ(readString(block.view(), block::kFineOffence, block::kFineOffenceWidth), c.expected);
  }
}

struct Poll {
  bool active;
  bool flag;
  bool expectFine;
  std::optional<std::uint32_t> revisionWritten = std::nullopt;  // by the publisher before this poll
};

struct DetectionCase {
  const char* name;
  std::uint32_t revision;
  std::vector<Poll> polls;
};

// Revisions up to 10 raise the flag for the length of one fine; from 11 on (up to a
// plausible 255) the publisher toggles it once per fine.
const DetectionCase kDetectionCases[] = {
    {"pulse held over many polls is one fine", 10,
     {{true, true, true}, {true, true, false}, {true, true, false}, {true, true, false}}},
    {"pulse raised twice is two fines", 10,
     {{true, false, false}, {true, true, true}, {true, false, false}, {true, true, true}}},
    {"pulse missed between two polls is no fine", 10, {{true, false, false}, {true, false, false}}},
    {"pulse while inactive waits for activity", 10,
     {{false, true, false}, {false, true, false}, {true, true, true}, {true, true, false}}},
    {"inactivity forgets the latch", 1,
     {{true, true, true}, {false, true, false}, {true, true, true}}},
    {"no revision written means pulses", 0, {{true, true, true}, {true, true, false}}},
    {"revision of a block full of ones means pulses", 0x01010101, {{true, true, true}, {true, true, false}}},
    {"revision 256 means pulses", 256, {{true, true, true}, {true, false, false}}},
    {"flip: flag set at activation is only remembered", 11,
     {{true, true, false}, {true, true, false}, {true, false, true}, {true, false, false}, {true, true, true}}},
    {"flip: flag clear at activation is only remembered", 255,
     {{true, false, false}, {true, true, true}, {true, true, false}, {true, false, true}}},
    {"flip: inactivity forgets the remembered flag", 12,
     {{true, true, false}, {false, true, false}, {true, false, false}, {true, true, true}}},
    {"flip: no change while inactive", 11, {{false, false, false}, {false, true, false}, {false, false, false}}},
    // Publishers that mark the block live before they write their revision.
    {"flip: revision written after activation", 0,
     {{true, false, false}, {true, true, true, 12}, {true, false, true}, {true, false, false}, {true, true, true}}},
    {"pulse: revision written after activation", 0,
     {{true, false, false}, {true, true, true, 10}, {true, true, false}, {true, false, false}, {true, true, true}}},
};

class FineDetectionTest : public ::testing::TestWithParam<DetectionCase> {};

TEST_P(FineDetectionTest, ReportsEachNewFineOnce) {
  const DetectionCase& c = GetParam();
  FakeBlock block;
  block.setRevision(c.revision);
  FineDetector detector;
  for (std::size_t i = 0; i < c.polls.size(); ++i) {
    if (c.polls[i].revisionWritten) block.setRevision(*c.polls[i].revisionWritten);
    block.setActive(c.polls[i].active);
    block.setFlag(c.polls[i].flag);
    EXPECT_EQ(detectFine(block.view(), detector).has_value(), c.polls[i].expectFine) << "poll " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Revisions, FineDetectionTest, ::testing::ValuesIn(kDetectionCases),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
                           return name;
                         });

TEST(FineDetectionTest, ReadsOffenceAndAmountOfTheSignalledFine) {
  struct Case {
    std::string offence;
    std::int64_t amount;
  };
  const Case cases[] = {
      {"Exceso de velocidad", 1500},
      {"", -250},
      {std::string(32, 'O'), INT64_MIN},
      {"\xc3\x28 bad utf-8", INT64_MAX},
  };
  for (const Case& c : cases) {
    FakeBlock block;
    block.setActive(true);
    block.setOffenceBytes(c.offence);
    block.setAmount(c.amount);
    block.setFlag(true);
    FineDetector detector;
    EXPECT_EQ(detectFine(block.view(), detector), (FineEvent{c.offence, c.amount}));
  }
}

TEST(FineConsoleLineTest, QuotesTheOffenceAndPrintsTheAmountInDecimal) {
  EXPECT_EQ(fineConsoleLine({"Exceso de velocidad", 1500}), R"([velkor] multa: offence="Exceso de velocidad" amount=1500)");
  EXPECT_EQ(fineConsoleLine({"", -42}), R"([velkor] multa: offence="" amount=-42)");
  EXPECT_EQ(fineConsoleLine({"a\"b\\\xff", 0}), R"([velkor] multa: offence="a\"b\\\xff" amount=0)");
}

TEST(PollTest, RecordsTheFineAndPrintsOneLine) {
  FakeBlock block;
  block.setActive(true);
  block.setOffenceBytes("Semáforo en rojo");
  block.setAmount(-300);
  block.setFlag(true);
  FineDetector detector;
  FineLog log;

  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 3; ++i) poll(block.view(), detector, log);
  waitForConsole();
  const std::string printed = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(log.drain(), (std::vector<FineEvent>{{"Semáforo en rojo", -300}}));
  EXPECT_EQ(printed, "[velkor] multa: offence=\"Semáforo en rojo\" amount=-300\n");
}

}  // namespace
}  // namespace brantholm
