#include "service/server/accept_policy.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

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
#else
      {{EPROTO, boost::system::system_category()}, AcceptFailure::thisClientOnly},
      {{ENFILE, boost::system::system_category()}, AcceptFailure::outOfDescriptors},
#endif
  };
  for (const auto& [code, expected] : cases) {
    EXPECT_EQ(classifyAcceptError(code), expected) << code.message();
  }
}

}  // namespace
}  // namespace brantholm
