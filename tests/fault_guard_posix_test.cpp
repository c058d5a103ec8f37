// Copies from a mapped file that is cut shorter under them, and every other SIGBUS.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "platform/fault_guard_posix.h"

namespace brantholm {
namespace {

constexpr std::size_t kPage = 4096;

// Two pages of a file of their own, mapped; `cut` shortens the file under the mapping.
class MappedFile {
 public:
  MappedFile() : fd_(::memfd_create("fault_guard_test", MFD_CLOEXEC)) {
    if (fd_ >= 0 && ::ftruncate(fd_, 2 * kPage) == 0) {
      void* base = ::mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
      if (base != MAP_FAILED) base_ = static_cast<std::uint8_t*>(base);
    }
  }
  ~MappedFile() {
    if (base_ != nullptr) ::munmap(base_, 2 * kPage);
    if (fd_ >= 0) ::close(fd_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  [[nodiscard]] std::uint8_t* base() const { return base_; }
  void resize(std::size_t size) const { ASSERT_EQ(::ftruncate(fd_, static_cast<off_t>(size)), 0); }

 private:
  int fd_;
  std::uint8_t* base_ = nullptr;
};

TEST(FaultGuardTest, CopiesWhatIsThereAndFailsPastTheEnd) {
  MappedFile file;
  ASSERT_NE(file.base(), nullptr);
  file.base()[kPage] = 7;
  std::array<std::uint8_t, 16> into{};
  ASSERT_TRUE(copyUnlessCut(file.base() + kPage, into));
  EXPECT_EQ(into[0], 7);

  file.resize(kPage);
  // Twice: a fault taken once leaves the next one to the guard too.
  EXPECT_FALSE(copyUnlessCut(file.base() + kPage, into));
  EXPECT_FALSE(copyUnlessCut(file.base() + kPage - 8, into)) << "a copy that runs past the end";
  EXPECT_TRUE(copyUnlessCut(file.base(), into)) << "the page that is left";

  file.resize(2 * kPage);
  EXPECT_TRUE(copyUnlessCut(file.base() + kPage, into));
  EXPECT_EQ(into[0], 0) << "the file grew back with zeros";
}

// Each case runs in a new process, whose first copy installs the handler under the
// signal disposition the case sets (a sanitizer's own handler is not the case).
class OtherBusErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // Installs the handler with one copy from `file_`, under `disposition`.
  void guard(sighandler_t disposition) {
    ::signal(SIGBUS, disposition);
    std::array<std::uint8_t, 1> into{};
    if (file_.base() == nullptr || !copyUnlessCut(file_.base(), into)) std::_Exit(1);
  }

  void faultOutsideTheCopy() {
    guard(SIG_DFL);
    file_.resize(0);
    [[maybe_unused]] volatile std::uint8_t byte = file_.base()[kPage];
    std::_Exit(0);
  }

  void receiveSentSignal(sighandler_t disposition) {
    guard(disposition);
    ::kill(::getpid(), SIGBUS);
    file_.resize(0);
    std::array<std::uint8_t, 1> into{};
    std::_Exit(copyUnlessCut(file_.base(), into) ? 2 : 3);
  }

  MappedFile file_;
};

TEST_F(OtherBusErrorsTest, AFaultOutsideTheCopyEndsTheProcess) {
  EXPECT_EXIT(faultOutsideTheCopy(), ::testing::KilledBySignal(SIGBUS), "");
}

TEST_F(OtherBusErrorsTest, ASentSignalEndsTheProcessAsBefore) {
  EXPECT_EXIT(receiveSentSignal(SIG_DFL), ::testing::KilledBySignal(SIGBUS), "");
}

// A launcher may ignore SIGBUS: a sent one is ignored still, and leaves the guard in
// place for the cut that follows (exit code 3).
TEST_F(OtherBusErrorsTest, ASentSignalThatWasIgnoredStaysIgnored) {
  EXPECT_EXIT(receiveSentSignal(SIG_IGN), ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace brantholm
