#include "tests/e2e/service_fixture.h"

#include <fstream>
#include <regex>
#include <thread>
#include <utility>

#include <boost/asio/ip/address_v4.hpp>

#include "tests/block_cleanup.h"

namespace brantholm::e2e {

const boost::asio::ip::tcp::endpoint& serviceEndpoint() {
  static const boost::asio::ip::tcp::endpoint endpoint{boost::asio::ip::address_v4::loopback(), 25556};
  return endpoint;
}

void ServiceTest::SetUp() {
  test::removeLeftoverBlock();
  ASSERT_NO_FATAL_FAILURE(startService(false));
}

void ServiceTest::startService(bool blockPublished, test::Output output) {
  service_ = std::make_unique<test::PipedProcess>(serviceProgram(), test::Ending::kill, output);
  ASSERT_TRUE(service_->started()) << serviceProgram();
  if (output == test::Output::read) {
    ASSERT_EQ(nextServiceLine(), kBanner);
    bool httpLineSeen = false;
    bool openNoticeSeen = !blockPublished;
    while (!httpLineSeen || !openNoticeSeen) {
      const std::string line = service_->nextLine(20s).value_or("(nothing)");
      ASSERT_NE(line, "(nothing)") << "the HTTP line " << (httpLineSeen ? "came" : "did not come")
                                   << ", the open notice " << (openNoticeSeen ? "came" : "did not come");
      if (line == kHttpLine && !httpLineSeen) {
        httpLineSeen = true;
      } else if (line == kOpenNotice && !openNoticeSeen) {
        openNoticeSeen = true;
      } else {
        earlyLines_.push_back(line);
      }
    }
  }
  ASSERT_TRUE(waitUntilServing(20s));
}

std::string ServiceTest::nextServiceLine(std::chrono::milliseconds patience) {
  if (!earlyLines_.empty()) {
    std::string line = std::move(earlyLines_.front());
    earlyLines_.pop_front();
    return line;
  }
  return service_->nextLine(patience).value_or("(nothing)");
}

void ServiceTest::publish(std::string_view command) {
  if (!simulator_) {
    simulator_ = std::make_unique<test::PipedProcess>(BRANTHOLM_TELEMETRY_SIM);
    ASSERT_TRUE(simulator_->started()) << BRANTHOLM_TELEMETRY_SIM;
  }
  ASSERT_EQ(simulator_->command(command), "ok") << command;
}

std::string fineLine(int amount) {
  return R"([velkor] multa: offence="Carga excesiva" amount=)" + std::to_string(amount);
}

void ServiceTest::activate(unsigned revision) {
  // Turned live only now, and held for longer than a poll period, so that the service
  // takes in the revision and the flag before any fine.
  publish("revision " + std::to_string(revision));
  publish("active 1");
}

void ServiceTest::publishActiveBlock(unsigned revision) {
  publish("create");
  ASSERT_EQ(nextServiceLine(), kOpenNotice);
  activate(revision);
}

void PublishedBlockTest::SetUp() {
  test::removeLeftoverBlock();
  publish("create");
  prepareBlock();
  if (HasFatalFailure()) return;
  startService(true);
}

std::optional<test::Answer> ask(std::string_view bytes, bool head) {
  test::Client client(serviceEndpoint());
  return client.exchange(bytes, head);
}

std::string bodyOf(std::string_view target) {
  const std::optional<test::Answer> answer = ask(test::get(target));
  return answer ? answer->body : "(no answer)";
}

std::vector<std::int64_t> amountsIn(const std::string& finesBody) {
  static const std::regex amount(R"("amount":(-?[0-9]+))");
  std::vector<std::int64_t> amounts;
  for (std::sregex_iterator it(finesBody.begin(), finesBody.end(), amount), end; it != end; ++it) {
    amounts.push_back(std::stoll((*it)[1].str()));
  }
  return amounts;
}

namespace {

long residentKib(std::intptr_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

long residentKibOnceSettled(std::intptr_t pid) {
  // A process whose size never settles is measured as it stands after some 15 s.
  constexpr int kMostLooks = 50;
  long resident = residentKib(pid);
  for (long previous = 0, looks = 0; resident != previous && looks < kMostLooks; ++looks) {
    std::this_thread::sleep_for(300ms);
    previous = std::exchange(resident, residentKib(pid));
  }
  return resident;
}

bool waitUntilServing(std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (test::Client(serviceEndpoint()).connected()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

}  // namespace brantholm::e2e
