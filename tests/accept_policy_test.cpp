#include "service/server/accept_policy.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include <optional>
#include <utility>

#include <boost/asio/error.hpp>

namespace brantholm {
namespace {

TEST(AcceptPolicyTest, AcceptErrorsFallIntoTheSameClassesOnEveryPlatform) {
  namespace error = boost::asio::error;
  using boost::system::errc::make_error_code;
  using errc = boost::system::errc::errc_t;
  const std::pair<boost::system::error_code, AcceptFailure> cases[] = {
      {error::would_block, AcceptFailure::noneWaiting},
      {error::interrupted, AcceptFailure::thisClientOnly},
      {error::network_reset, AcceptFailure::thisClientOnly},
      {error::network_unreachable, AcceptFailure::thisClientOnly},
      {error::host_unreachable, AcceptFailure::thisClientOnly},
      {error::timed_out, AcceptFailure::thisClientOnly},
      {error::connection_aborted, AcceptFailure::thisClientOnly},
      {error::connection_reset, AcceptFailure::thisClientOnly},
      {error::network_down, AcceptFailure::thisClientOnly},
      {error::no_descriptors, AcceptFailure::outOfDescriptors},
      {error::no_buffer_space, AcceptFailure::outOfDescriptors},
      {error::no_memory, AcceptFailure::outOfDescriptors},
      {make_error_code(errc::too_many_files_open_in_system), AcceptFailure::outOfDescriptors},
      {error::bad_descriptor, AcceptFailure::lasting},
      {error::invalid_argument, AcceptFailure::lasting},
#ifdef _WIN32
      // What Wine reports when the descriptors of the process behind it run out.
      {{ERROR_TOO_MANY_OPEN_FILES, boost::system::system_category()}, AcceptFailure::outOfDescriptors},
      // A client that went before its accept completed, as Windows and Wine tell of it.
      {{ERROR_NETNAME_DELETED, boost::system::system_category()}, AcceptFailure::thisClientOnly},
      {{ERROR_UNEXP_NET_ERR, boost::system::system_category()}, AcceptFailure::thisClientOnly},
      {{ERROR_CONNECTION_ABORTED, boost::system::system_category()}, AcceptFailure::thisClientOnly},
      {{WSAECONNRESET, boost::system::system_category()}, AcceptFailure::thisClientOnly},
      {{WSAECONNABORTED, boost::system::system_category()}, AcceptFailure::thisClientOnly},
#else
      {{EPROTO, boost::system::system_category()}, AcceptFailure::thisClientOnly},
      {{ENFILE, boost::system::system_category()}, AcceptFailure::outOfDescriptors},
      {{ENONET, boost::system::system_category()}, AcceptFailure::thisClientOnly},
      {{EHOSTDOWN, boost::system::system_category()}, AcceptFailure::thisClientOnly},
#endif
  };
  for (const auto& [code, expected] : cases) {
    EXPECT_EQ(classifyAcceptError(code), expected) << code.message();
  }
}

// A lasting error is tried again at once; only its repeat, with no client accepted in
// between, rests.
TEST(AcceptPolicyTest, OnlyTheSameLastingErrorTwiceInARowRests) {
  namespace error = boost::asio::error;
  struct Step {
    std::optional<boost::system::error_code> error;  // nothing: a client accepted
    AcceptStep expected{};
  };
  const Step steps[] = {
      {error::bad_descriptor, AcceptStep::acceptNext},   {error::bad_descriptor, AcceptStep::rest},
      {error::bad_descriptor, AcceptStep::rest},         {std::nullopt},
      {error::bad_descriptor, AcceptStep::acceptNext},   {error::invalid_argument, AcceptStep::acceptNext},
      {error::bad_descriptor, AcceptStep::acceptNext},   {error::connection_reset, AcceptStep::acceptNext},
      {error::connection_reset, AcceptStep::acceptNext}, {error::would_block, AcceptStep::waitForClient},
      {error::no_descriptors, AcceptStep::makeRoom},
  };
  AcceptPolicy policy;
  for (const Step& step : steps) {
    if (!step.error) {
      policy.accepted();
      continue;
    }
    EXPECT_EQ(policy.after(*step.error), step.expected) << step.error->message();
  }
}

}  // namespace
}  // namespace brantholm
