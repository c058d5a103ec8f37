// The service's executable where a buggy local program or another account would hurt it:
// a console that stalls, goes away or is missing, objects put under the block's name,
// and a block changed under the service's view. Each row sets one situation up.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/block_cleanup.h"
#include "tests/e2e/service_fixture.h"

#ifdef __linux__
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "capture/little_endian.h"
#include "capture/telemetry_block.h"
#include "platform/telemetry_block_name.h"
#endif

namespace brantholm::e2e {
namespace {

using test::Output;

const std::string kPendingFine = R"([{"offence":"Luz roja","amount":90}])"
                                 "\n";
constexpr std::string_view kPendingFineLine = R"([velkor] multa: offence="Luz roja" amount=90)";

bool waitForHealth(std::string_view expected) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (bodyOf("/health") != expected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The amounts of the next fines that "/fines" hands out, once there are any.
std::vector<std::int64_t> nextAmounts() {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::vector<std::int64_t> amounts;
  while ((amounts = amountsIn(bodyOf("/fines"))).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  return amounts;
}

#ifdef __linux__
const std::string kBlockPath = std::string("/dev/shm") + kTelemetryBlockName;

// Tells when someone closes a read-only descriptor of the block's name: only the service
// opens it so, and letting go of what it opened is how a refusal shows from outside.
class ReadOnlyCloseWatch {
 public:
  ReadOnlyCloseWatch() : fd_(::inotify_init1(IN_CLOEXEC)) { ::inotify_add_watch(fd_, "/dev/shm", IN_CLOSE_NOWRITE); }
  ~ReadOnlyCloseWatch() { ::close(fd_); }
  ReadOnlyCloseWatch(const ReadOnlyCloseWatch&) = delete;
  ReadOnlyCloseWatch& operator=(const ReadOnlyCloseWatch&) = delete;

  bool waitForClose() {
    const std::string name = kTelemetryBlockName + 1;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    alignas(inotify_event) char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd events{.fd = fd_, .events = POLLIN, .revents = 0};
      if (::poll(&events, 1, 500) <= 0) continue;
      const ssize_t count = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < count;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && event->name == name) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return false;
  }

 private:
  int fd_;
};

// A block that signals a fine, as a program of another account could write it.
void putForgedBlock(mode_t mode, uid_t owner) {
  const int fd = ::shm_open(kTelemetryBlockName, O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, block::kSize), 0);
  std::uint8_t amount[8];
  toLittleEndian(std::uint64_t{666}, amount);
  const std::uint8_t one = 1;
  ASSERT_EQ(::pwrite(fd, "Forjada", 7, block::kFineOffence), 7);
  ASSERT_EQ(::pwrite(fd, amount, sizeof amount, block::kFineAmount), 8);
  ASSERT_EQ(::pwrite(fd, &one, 1, block::kFineFlag), 1);
  ASSERT_EQ(::pwrite(fd, &one, 1, block::kTelemetryActive), 1);
  ASSERT_EQ(::fchmod(fd, mode), 0);
  ASSERT_EQ(::fchown(fd, owner, owner), 0);
  ::close(fd);
}

// Cuts the block to `size` bytes, as any program of the player's account could.
void cutBlock(off_t size) {
  const int fd = ::open(kBlockPath.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// How many sockets a process holds.
std::size_t socketsOf(std::intptr_t pid) {
  std::size_t sockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec).string().starts_with("socket:")) ++sockets;
  }
  return sockets;
}

// Removes a second name of the block when the row ends, whatever its outcome.
struct SecondLink {
  std::string path = kBlockPath + "-kept";
  SecondLink() { ::unlink(path.c_str()); }
  ~SecondLink() { ::unlink(path.c_str()); }
};
#endif

class HostileTest;

struct HostileCase {
  const char* name;
  void (HostileTest::*run)();
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileTest : public ServiceTest, public ::testing::WithParamInterface<HostileCase> {
 public:
  // Each row starts the service its own way.
  void SetUp() override { test::removeLeftoverBlock(); }
  std::string serviceProgram() const override { return program_; }

  // With no console to read, the block is seen through "/health".
  void publishQuietlyActiveBlock() {
    publish("create");
    ASSERT_TRUE(waitForHealth(kHealthTrue));
    activate(12);
  }

  void publishPendingFine() {
    publishActiveBlock(12);
    publish("fine 90 Luz roja");
    ASSERT_EQ(nextServiceLine(), kPendingFineLine);
  }

  // `brantholm | head -n 0`: the first line raised SIGPIPE and ended the process.
  void outputReaderGone() {
    ASSERT_NO_FATAL_FAILURE(startService(false, Output::readerGone));
    publishQuietlyActiveBlock();
    for (const std::int64_t amount : {1, 2}) {
      publish("fine " + std::to_string(amount) + " Carga excesiva");
      EXPECT_EQ(nextAmounts(), std::vector<std::int64_t>{amount});
    }
    EXPECT_EQ(service().waitForExit(0ms), std::nullopt) << "the service is still running";
  }

  // A paused terminal: the monitor blocked in its write, and polling stopped with it.
  void outputNeverRead() {
    ASSERT_NO_FATAL_FAILURE(startService(false, Output::unread));
    publishQuietlyActiveBlock();
    std::vector<std::string> lines = {std::string(kBanner), std::string(kHttpLine), std::string(kOpenNotice)};
    for (int amount = 1; amount <= 10; ++amount) {
      publish("fine " + std::to_string(amount) + " Carga excesiva");
      EXPECT_EQ(nextAmounts(), std::vector<std::int64_t>{amount});
      lines.push_back(fineLine(amount));
    }
    publish("remove");
    EXPECT_TRUE(waitForHealth(kHealthFalse)) << "withdrawal is followed while the console stalls";
    lines.emplace_back(kClosedNotice);
    service().resumeReading();
    for (const std::string& line : lines) EXPECT_EQ(nextServiceLine(), line);
  }

  // Started with standard output closed: the next descriptor made became standard output,
  // and console lines went into whatever it was, an HTTP connection among them.
  void outputClosed() {
    publish("create");  // there at the start: the block is the first thing opened
    ASSERT_NO_FATAL_FAILURE(startService(false, Output::closed));
    ASSERT_TRUE(waitForHealth(kHealthTrue));
    publish("remove");
    ASSERT_TRUE(waitForHealth(kHealthFalse));
    test::Client idle(serviceEndpoint());  // made while the service holds no block
    ASSERT_TRUE(idle.connected());
    publish("create");
    ASSERT_TRUE(waitForHealth(kHealthTrue));
    activate(12);
    publish("fine 7 Carga excesiva");
    EXPECT_EQ(nextAmounts(), std::vector<std::int64_t>{7});

    const std::optional<test::Answer> answer = idle.exchange(test::get("/health"));
    ASSERT_TRUE(answer) << "no answer, or not HTTP";
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(answer->body, kHealthTrue);
#ifdef __linux__
    char target[64] = {};
    const std::string standardOutput = "/proc/" + std::to_string(service().nativeProcess()) + "/fd/1";
    ASSERT_GT(::readlink(standardOutput.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/dev/null");
#endif
  }

  // "Transfer-Encoding: xchunked" framed no body, so the body was read as a second request,
  // which drained the pending fine.
  void bodyThatCannotBeDelimited() {
    ASSERT_NO_FATAL_FAILURE(startService(false, Output::read));
    publishPendingFine();
    test::Client client(serviceEndpoint());
    const std::optional<test::Answer> answer =
        client.exchange(test::request("POST", "/health", "Transfer-Encoding: xchunked\r\n") + test::get("/fines"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400u);
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(bodyOf("/fines"), kPendingFine);
  }

  // HTTP/1.1 without Host, or with two, was answered 200, and drained.
  void hostMissingOrRepeated() {
    ASSERT_NO_FATAL_FAILURE(startService(false, Output::read));
    publishPendingFine();
    for (const char* request : {"GET /fines HTTP/1.1\r\n\r\n", "GET /fines HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"}) {
      const std::optional<test::Answer> answer = ask(request);
      ASSERT_TRUE(answer) << request;
      EXPECT_EQ(answer->status, 400u) << request;
    }
    EXPECT_EQ(bodyOf("/fines"), kPendingFine);
  }

  // 50 clients each sending 200 KB of short header lines in small writes: the header limit
  // was checked against the unparsed part only, so the service held 62 MiB.
  void headersInSmallPieces() {
    ASSERT_NO_FATAL_FAILURE(startService(false, Output::read));
    publishPendingFine();
    const long before = kMemoryWatched ? residentKibOnceSettled(service().nativeProcess()) : 0;
    std::vector<std::unique_ptr<test::Client>> clients;
    for (int i = 0; i < 50; ++i) {
      clients.push_back(std::make_unique<test::Client>(serviceEndpoint()));
      ASSERT_TRUE(clients.back()->send("GET /health HTTP/1.1\r\nHost: x\r\n"));
    }
    std::string piece;
    while (piece.size() < 1024) piece += "a: b\r\n";
    // Each client's header arrives in many pieces, interleaved with the others'.
    for (std::size_t sent = 0; sent < 200 * 1024; sent += piece.size()) {
      for (auto& client : clients) ASSERT_TRUE(client->send(piece));
    }
    if (kMemoryWatched) {
      constexpr long kBoundKib = 4 * 1024;
      EXPECT_LE(residentKibOnceSettled(service().nativeProcess()), before + kBoundKib) << "KiB before: " << before;
    }
    for (auto& client : clients) {
      const std::optional<test::Answer> answer = client->receive();
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 431u);
    }
    EXPECT_EQ(bodyOf("/fines"), kPendingFine);
  }

  // A POST with "Expect: 100-continue" had its answer at once but no "100 Continue": the
  // client (curl, .NET Framework) never sent its body, and the service read the next
  // request as that body and never answered it.
  void expectContinue() {
    ASSERT_NO_FATAL_FAILURE(startService(false, Output::read));
    publishPendingFine();
    test::Client client(serviceEndpoint());
    ASSERT_TRUE(client.send(test::request("POST", "/fines", "Expect: 100-continue\r\nContent-Length: 5\r\n")));
    const std::optional<test::Answer> interim = client.receive();
    ASSERT_TRUE(interim) << "no answer before the body";
    EXPECT_EQ(interim->status, 100u);
    const std::optional<test::Answer> answer = client.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, kPendingFine);
    const std::optional<test::Answer> next = client.exchange("hello" + test::get("/health"));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, kHealthTrue);
  }

  // A block removed and another published at once (a plugin reloaded, a script): the old
  // one was watched until the periodic check found the name moved on, and the new one's
  // first fines were lost.
  void blockReplacedAtOnce(unsigned revision) {
    ASSERT_NO_FATAL_FAILURE(startService(false, Output::read));
    publishActiveBlock(revision);
    publish("remove");
    publish("create");
    activate(revision);
    const std::vector<std::int64_t> published = {1, 2, 3, 4, 5, 6};
    for (const std::int64_t amount : published) publish("fine " + std::to_string(amount) + " Carga excesiva");
    std::vector<std::int64_t> served;
    for (std::vector<std::int64_t> more; served.size() < published.size() && !(more = nextAmounts()).empty();) {
      served.insert(served.end(), more.begin(), more.end());
    }
    EXPECT_EQ(served, published);
    EXPECT_EQ(bodyOf("/health"), kHealthTrue);
  }

  void flippingBlockReplacedAtOnce() { blockReplacedAtOnce(12); }
  void pulsingBlockReplacedAtOnce() { blockReplacedAtOnce(10); }

  // An HTTP/1.0 request with "Transfer-Encoding: chunked": what followed its body was
  // served as a second request, which drained the pending fine.
  void http10WithTransferEncoding() {
    ASSERT_NO_FATAL_FAILURE(startService(false, Output::read));
    publishPendingFine();
    test::Client client(serviceEndpoint());
    const std::optional<test::Answer> answer = client.exchange(
        "POST /health HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
        "0\r\n\r\n" +
        test::get("/fines"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, kHealthTrue);
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(bodyOf("/fines"), kPendingFine);
  }

  // An empty line before the request line was refused with 400.
  void emptyLineBeforeTheRequest() {
    ASSERT_NO_FATAL_FAILURE(startService(false, Output::read));
    publishPendingFine();
    const std::optional<test::Answer> answer = ask("\r\n" + test::get("/fines"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(answer->body, kPendingFine);
  }

#ifndef _WIN32
  // Under `ulimit -n 64`, 200 idle connections took every descriptor: the block could not
  // be opened, a fine published meanwhile was lost, and new clients were not accepted.
  void idleConnectionsAtADescriptorLimit() { idleConnectionsFrom(BRANTHOLM_SERVICE_FEW_DESCRIPTORS); }

  // With 24 descriptors leaked by its launcher the service had no room left for the block
  // under the same flood: the room kept for it was counted from the limit.
  void leakedDescriptorsAtADescriptorLimit() { idleConnectionsFrom(BRANTHOLM_SERVICE_LEAKED_DESCRIPTORS); }

  void idleConnectionsFrom(const char* program) {
    program_ = program;
    ASSERT_NO_FATAL_FAILURE(startService(false, Output::read));
    std::vector<std::unique_ptr<test::Client>> idle;
    for (int i = 0; i < 200; ++i) {
      idle.push_back(std::make_unique<test::Client>(serviceEndpoint()));
      ASSERT_TRUE(idle.back()->connected()) << "connection " << i;
    }
    publishPendingFine();
    EXPECT_EQ(bodyOf("/health"), kHealthTrue);
    EXPECT_EQ(bodyOf("/fines"), kPendingFine);
  }
#endif

#ifdef __linux__
  // A regular file under the name, still mapped by the service, cut to nothing: the next
  // read of the view raised SIGBUS.
  void blockShrunkAfterMapping() {
    ASSERT_NO_FATAL_FAILURE(startService(false, Output::read));
    publishPendingFine();
    ASSERT_NO_FATAL_FAILURE(cutBlock(0));
    EXPECT_EQ(nextServiceLine(), kClosedNotice);
    EXPECT_EQ(bodyOf("/fines"), kPendingFine);
    EXPECT_EQ(bodyOf("/health"), kHealthFalse);
    EXPECT_EQ(service().waitForExit(0ms), std::nullopt) << "the service is still running";
  }

  // A flipping publisher after one fine: the flag is up. Cut to one page, the flag's page
  // read as zeros and the change counted as a fine nobody signalled; cut inside the flag's
  // page, the flag read as zero and the last fine was served again.
  void blockCutWhileTheFlagIsUp(off_t size) {
    ASSERT_NO_FATAL_FAILURE(startService(false, Output::read));
    publishPendingFine();
    ASSERT_NO_FATAL_FAILURE(cutBlock(size));
    EXPECT_EQ(nextServiceLine(), kClosedNotice);
    EXPECT_EQ(bodyOf("/fines"), kPendingFine);
    EXPECT_EQ(bodyOf("/health"), kHealthFalse);
  }

  void blockCutToOnePage() { blockCutWhileTheFlagIsUp(4096); }
  void blockCutInsideTheFlagsPage() { blockCutWhileTheFlagIsUp(4300); }

  // A SIGBUS sent by another program once the block was open took the service's handler
  // away for good, and the cut that followed ended the service. Its launcher ignores the
  // signal: under the default action the signal alone ends any program.
  void straySigbusThenBlockCut() {
    program_ = BRANTHOLM_SERVICE_BUS_IGNORED;
    ASSERT_NO_FATAL_FAILURE(startService(false, Output::read));
    publishPendingFine();
    ASSERT_EQ(::kill(static_cast<pid_t>(service().nativeProcess()), SIGBUS), 0);
    ASSERT_EQ(bodyOf("/health"), kHealthTrue);  // the signal has been taken in meanwhile
    ASSERT_NO_FATAL_FAILURE(cutBlock(0));
    EXPECT_EQ(nextServiceLine(), kClosedNotice);
    EXPECT_EQ(bodyOf("/fines"), kPendingFine);
    EXPECT_EQ(bodyOf("/health"), kHealthFalse);
  }

  // 50 clients given a "Connection: close" answer kept their end open, and 100 sent half a
  // header and stopped: the service held them all for as long as they stayed.
  void heldConnectionsEnd() {
    ASSERT_NO_FATAL_FAILURE(startService(false, Output::read));
    const std::intptr_t pid = service().nativeProcess();
    // Counted once all is over: the fixture's own connection may still be closing now.
    constexpr std::size_t kListeningSockets = 1;
    std::vector<std::unique_ptr<test::Client>> clients;
    for (int i = 0; i < 50; ++i) {
      clients.push_back(std::make_unique<test::Client>(serviceEndpoint()));
      ASSERT_TRUE(clients.back()->exchange(test::request("GET", "/health", "Connection: close\r\n")));
    }
    for (int i = 0; i < 100; ++i) {
      clients.push_back(std::make_unique<test::Client>(serviceEndpoint()));
      ASSERT_TRUE(clients.back()->send("GET /health HTTP/1.1\r\nHost: 12"));
    }
    // Lingering ends 5 s after the client's last byte; a header is due 20 s after its first.
    const auto patience = std::chrono::steady_clock::now() + 60s;
    while (socketsOf(pid) > kListeningSockets && std::chrono::steady_clock::now() < patience) {
      std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(socketsOf(pid), kListeningSockets);
    for (auto& client : clients) EXPECT_TRUE(client->closedByServer());
  }

  // What another program leaves under the name is opened, refused and let go at once,
  // silently; the real block published after it is found.
  void refusedThenRealBlockFound(void (*putUnderTheName)()) {
    ASSERT_NO_FATAL_FAILURE(startService(false, Output::read));
    ReadOnlyCloseWatch watch;
    ASSERT_NO_FATAL_FAILURE(putUnderTheName());
    ASSERT_TRUE(watch.waitForClose()) << "the service kept it open, or never came back from opening it";
    const std::string refusal = nextServiceLine();
    EXPECT_TRUE(
        refusal.starts_with("[velkor] no se puede abrir la memoria compartida: shm_open: the block ") &&
        refusal.ends_with(" — ejecuta el juego y Brantholm con el mismo usuario (o los dos como administrador)"))
        << refusal;
    EXPECT_EQ(bodyOf("/health"), kHealthFalse);
    EXPECT_EQ(bodyOf("/fines"), "[]\n");
    publishPendingFine();  // the simulator removes what was under the name first
    EXPECT_EQ(bodyOf("/fines"), kPendingFine);
  }

  // Another account created the name first and wrote a fine in it.
  void blockOfAnotherAccount() {
    if (::geteuid() != 0) GTEST_SKIP() << "giving the object another owner takes root";
    refusedThenRealBlockFound([] { putForgedBlock(0644, 65534); });
  }

  void blockWritableByOthers() {
    refusedThenRealBlockFound([] { putForgedBlock(0622, ::geteuid()); });
  }

  // Opening a FIFO for reading waited for a writer that never came.
  void fifoUnderTheName() {
    refusedThenRealBlockFound([] { ASSERT_EQ(::mkfifo(kBlockPath.c_str(), 0600), 0); });
  }

  // Withdrawal was judged by the link count: with a second link the game's restart went
  // unnoticed and the service watched the old object for good.
  void secondLinkThenNewBlock() {
    ASSERT_NO_FATAL_FAILURE(startService(false, Output::read));
    const SecondLink kept;
    publishActiveBlock(12);
    ASSERT_EQ(::link(kBlockPath.c_str(), kept.path.c_str()), 0);
    publish("remove");
    publish("create");
    EXPECT_EQ(nextServiceLine(), kClosedNotice);
    EXPECT_EQ(nextServiceLine(), kOpenNotice);
    activate(12);
    publish("fine 90 Luz roja");
    EXPECT_EQ(nextServiceLine(), kPendingFineLine);
    EXPECT_EQ(bodyOf("/fines"), kPendingFine);
  }
#endif

 private:
  std::string program_ = BRANTHOLM_SERVICE;
};

std::vector<HostileCase> hostileCases() {
  std::vector<HostileCase> cases = {
      {"OutputReaderGone", &HostileTest::outputReaderGone},
      {"OutputNeverRead", &HostileTest::outputNeverRead},
      {"OutputClosed", &HostileTest::outputClosed},
      {"BodyThatCannotBeDelimited", &HostileTest::bodyThatCannotBeDelimited},
      {"HostMissingOrRepeated", &HostileTest::hostMissingOrRepeated},
      {"HeadersInSmallPieces", &HostileTest::headersInSmallPieces},
      {"ExpectContinue", &HostileTest::expectContinue},
      {"FlippingBlockReplacedAtOnce", &HostileTest::flippingBlockReplacedAtOnce},
      {"PulsingBlockReplacedAtOnce", &HostileTest::pulsingBlockReplacedAtOnce},
      {"Http10WithTransferEncoding", &HostileTest::http10WithTransferEncoding},
      {"EmptyLineBeforeTheRequest", &HostileTest::emptyLineBeforeTheRequest},
  };
#ifndef _WIN32
  cases.insert(cases.end(),
               {
                   {"IdleConnectionsAtADescriptorLimit", &HostileTest::idleConnectionsAtADescriptorLimit},
                   {"LeakedDescriptorsAtADescriptorLimit", &HostileTest::leakedDescriptorsAtADescriptorLimit},
               });
#endif
#ifdef __linux__
  cases.insert(cases.end(), {
                                {"BlockShrunkAfterMapping", &HostileTest::blockShrunkAfterMapping},
                                {"BlockCutToOnePage", &HostileTest::blockCutToOnePage},
                                {"BlockCutInsideTheFlagsPage", &HostileTest::blockCutInsideTheFlagsPage},
                                {"StraySigbusThenBlockCut", &HostileTest::straySigbusThenBlockCut},
                                {"HeldConnectionsEnd", &HostileTest::heldConnectionsEnd},
                                {"BlockOfAnotherAccount", &HostileTest::blockOfAnotherAccount},
                                {"BlockWritableByOthers", &HostileTest::blockWritableByOthers},
                                {"FifoUnderTheName", &HostileTest::fifoUnderTheName},
                                {"SecondLinkThenNewBlock", &HostileTest::secondLinkThenNewBlock},
                            });
#endif
  return cases;
}

TEST_P(HostileTest, KeepsCapturingAndServing) { (this->*GetParam().run)(); }

INSTANTIATE_TEST_SUITE_P(Situations, HostileTest, ::testing::ValuesIn(hostileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brantholm::e2e
