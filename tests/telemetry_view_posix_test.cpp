// Opening and withdrawal of the block as POSIX shared memory.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

#include "capture/telemetry_block.h"
#include "platform/published_block.h"
#include "platform/telemetry_block_name.h"
#include "platform/telemetry_view.h"
#include "tests/block_cleanup.h"
#include "tools/telemetry_sim_block.h"

namespace brantholm {
namespace {

using namespace std::chrono_literals;

int openDescriptorCount() {
  DIR* directory = ::opendir("/proc/self/fd");
  int count = 0;
  while (::readdir(directory) != nullptr) ++count;
  ::closedir(directory);
  return count;
}

// Cuts the published block to `size` bytes, as any program of the same account could.
void cutBlock(off_t size) {
  const int fd = ::shm_open(kTelemetryBlockName, O_RDWR | O_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

class PosixTelemetryViewTest : public ::testing::Test {
 protected:
  void SetUp() override { test::removeLeftoverBlock(); }
  void TearDown() override {
    test::releaseView(view_);
    if (block_) removePublishedBlock(block_);
  }

  void publish(std::size_t size) {
    CreatedBlock created = createPublishedBlock(size);
    ASSERT_TRUE(created.block) << created.error;
    block_ = created.block;
  }

  void setOwnerAndMode(uid_t owner, mode_t mode) {
    const int fd = ::shm_open(kTelemetryBlockName, O_RDWR | O_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fchown(fd, owner, owner), 0);
    EXPECT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
  }

  void open() {
    OpenedView opened = openSharedMemory();
    ASSERT_TRUE(opened.view) << opened.error;
    view_ = opened.view;
  }

  PublishedBlock block_;
  TelemetryView view_;
};

// Another account than this test's, which runs as root where it can change owners.
constexpr uid_t kOtherUser = 65534;

// What the publisher's object looks like when the service tries it.
struct UnusableCase {
  const char* what;
  std::optional<std::size_t> size;  // none: no block at all
  bool otherOwner;                  // handed to another account
  mode_t mode;
  ViewUnavailable unavailable;
  std::string error;
  std::size_t blockSize;
};

// An attempt says why it opened nothing, and leaves nothing open. A block of no bytes is
// one the publisher has made but not sized yet: still a wait. The rest exist but cannot be
// used, and are named.
TEST_F(PosixTelemetryViewTest, SaysWhyNoViewOpened) {
  const UnusableCase cases[] = {
      {"no block", std::nullopt, false, 0600, ViewUnavailable::absent, "shm_open: No such file or directory", 0},
      {"not sized yet", 0, false, 0600, ViewUnavailable::absent, "shm_open: the block is still empty", 0},
      {"too small", 4096, false, 0600, ViewUnavailable::tooSmall,
       "shm_open: the block holds 4096 bytes, fewer than 32768", 4096},
      {"one byte short", block::kSize - 1, false, 0600, ViewUnavailable::tooSmall,
       "shm_open: the block holds 32767 bytes, fewer than 32768", 32767},
      {"another account's", block::kSize, true, 0600, ViewUnavailable::accessDenied,
       "shm_open: the block belongs to another user", 0},
      {"writable by others", block::kSize, false, 0622, ViewUnavailable::accessDenied,
       "shm_open: the block is writable by other users", 0},
  };
  for (const UnusableCase& c : cases) {
    if (c.otherOwner && ::geteuid() != 0) continue;  // giving a block away takes root
    if (c.size == 0u) {
      ::close(::shm_open(kTelemetryBlockName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    } else if (c.size) {
      ASSERT_NO_FATAL_FAILURE(publish(*c.size));
    }
    if (c.size) {
      ASSERT_NO_FATAL_FAILURE(setOwnerAndMode(c.otherOwner ? kOtherUser : ::geteuid(), c.mode));
    }
    const int descriptorsBefore = openDescriptorCount();
    const OpenedView opened = openSharedMemory();
    EXPECT_FALSE(opened.view) << c.what;
    EXPECT_EQ(opened.unavailable, c.unavailable) << c.what;
    EXPECT_EQ(opened.error, c.error) << c.what;
    EXPECT_EQ(opened.blockSize, c.blockSize) << c.what;
    EXPECT_FALSE(opened.blockSizeAtMost) << c.what << ": the exact size";
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore) << c.what;
    if (block_) removePublishedBlock(block_);
    ::shm_unlink(kTelemetryBlockName);
  }
}

// The publisher's block, mode 0600, tried by an account that is not its owner: the system
// refuses it. The attempt runs in a child that takes that account.
TEST_F(PosixTelemetryViewTest, SaysAnotherAccountsBlockIsDenied) {
  if (::geteuid() != 0) GTEST_SKIP() << "taking another account needs root";
  publish(block::kSize);
  int answer[2];
  ASSERT_EQ(::pipe(answer), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(answer[0]);
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(2);
    const OpenedView opened = openSharedMemory();
    const std::string said = std::to_string(static_cast<int>(opened.unavailable)) + " " + opened.error;
    ::_exit(::write(answer[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 3);
  }
  ::close(answer[1]);
  std::string said;
  char buffer[256];
  for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;) said.append(buffer, got);
  ::close(answer[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(said, std::to_string(static_cast<int>(ViewUnavailable::accessDenied)) + " shm_open: Permission denied");
}

TEST_F(PosixTelemetryViewTest, ClosesAWithdrawnBlockAndOpensItsSuccessor) {
  publish(block::kSize);
  const int descriptorsBefore = openDescriptorCount();
  open();
  removePublishedBlock(block_);

  EXPECT_TRUE(closeIfWithdrawn(view_));
  EXPECT_FALSE(view_);
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore);

  publish(block::kSize);
  block_.base[block::kFineFlag] = 1;
  open();
  std::uint8_t flag = 0;
  ASSERT_TRUE(readView(view_, block::kFineFlag, {&flag, 1}));
  EXPECT_EQ(flag, 1) << "the view shows the new block";
}

TEST_F(PosixTelemetryViewTest, APauseTellsNothingOfThePublishersWrites) {
  publish(block::kSize);
  open();
  writeFlag(block_, block::kFineFlag, true);
  EXPECT_FALSE(awaitChange(view_, 1ms));
  EXPECT_FALSE(closeIfWithdrawn(view_));
}

// Told by the next pause, the successor is looked for at once.
TEST_F(PosixTelemetryViewTest, APauseTellsOfACutOrAWithdrawal) {
  for (const bool withdraw : {false, true}) {
    publish(block::kSize);
    open();
    if (withdraw) {
      removePublishedBlock(block_);
    } else {
      ASSERT_NO_FATAL_FAILURE(cutBlock(4096));
    }
    EXPECT_TRUE(awaitChange(view_, 1ms)) << (withdraw ? "withdrawn" : "cut");
    EXPECT_TRUE(closeIfWithdrawn(view_));
    if (block_) removePublishedBlock(block_);
  }
}

// Cut and regrown between two polls, the block holds zeros where its flags were: to an
// old detector, a flag that was up would read as flipped. The watch tells of it, and the
// view is given up, so that the block is read again as new.
TEST_F(PosixTelemetryViewTest, ABlockCutAndRegrownIsGivenUp) {
  for (const off_t size : {0, 4096, 32767}) {
    publish(block::kSize);
    open();
    ASSERT_NO_FATAL_FAILURE(cutBlock(size));
    ASSERT_NO_FATAL_FAILURE(cutBlock(block::kSize));
    EXPECT_FALSE(isStillWhole(view_)) << "a change is not judged across the cut, " << size;
    EXPECT_TRUE(awaitChange(view_, 1s)) << size;
    EXPECT_TRUE(closeIfWithdrawn(view_)) << size;
    EXPECT_FALSE(view_);
    removePublishedBlock(block_);
  }
}

// A pause of an hour that returns has ended on the change (a hang fails by the test's
// time limit).
TEST_F(PosixTelemetryViewTest, APauseEndsAsSoonAsTheBlockIsWithdrawn) {
  publish(block::kSize);
  open();
  std::jthread withdrawal([this] {
    std::this_thread::sleep_for(100ms);
    removePublishedBlock(block_);
  });
  EXPECT_TRUE(awaitChange(view_, 1h));
  withdrawal.join();
  EXPECT_TRUE(closeIfWithdrawn(view_));
}

// A flipping publisher's flag is up when the block is cut: whether the cut leaves the
// flag's bytes, reads them as zeros or ends before them, no change of flag is judged.
TEST_F(PosixTelemetryViewTest, JudgesNothingFromABlockCutShorter) {
  for (const off_t size : {0, 4096, 4300, 32767}) {
    publish(block::kSize);
    writeRevision(block_, 12);
    writeFlag(block_, block::kTelemetryActive, true);
    writeFlag(block_, block::kFineFlag, true);
    open();
    EventDetector detector;
    ASSERT_TRUE(detectEvents(view_, detector).events.empty()) << "a flag up at activation is only remembered";

    ASSERT_NO_FATAL_FAILURE(cutBlock(size));
    EXPECT_TRUE(detectEvents(view_, detector).events.empty()) << size;
    EXPECT_TRUE(detector.latches[block::blockSlotOf(EventType::fine)]) << size;
    EXPECT_TRUE(closeIfWithdrawn(view_)) << size;
    EXPECT_FALSE(view_);
    removePublishedBlock(block_);
  }
}

}  // namespace
}  // namespace brantholm
