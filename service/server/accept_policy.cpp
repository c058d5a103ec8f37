#include "service/server/accept_policy.h"

#include <algorithm>
#include <initializer_list>

#include <boost/asio/error.hpp>

namespace brantholm {
namespace {

namespace net = boost::asio;
using boost::system::errc::errc_t;

bool isAny(const boost::system::error_code& error, std::initializer_list<errc_t> conditions) {
  return std::any_of(conditions.begin(), conditions.end(), [&](errc_t condition) { return error == condition; });
}

}  // namespace

// Asio's error values stand for the native ones of each platform, so one table serves
// both. Wine reports a full descriptor table as ERROR_TOO_MANY_OPEN_FILES.
AcceptFailure classifyAcceptError(const boost::system::error_code& error) {
  if (error == net::error::would_block || error == net::error::try_again) return AcceptFailure::noneWaiting;
  if (error == net::error::no_descriptors || error == net::error::no_buffer_space || error == net::error::no_memory ||
      isAny(error, {errc_t::too_many_files_open, errc_t::too_many_files_open_in_system, errc_t::not_enough_memory})) {
    return AcceptFailure::outOfDescriptors;
  }
  // Linux reports the network errors of a connection being accepted through accept.
  if (error == net::error::interrupted || error == net::error::connection_aborted ||
      error == net::error::connection_reset || error == net::error::network_down ||
      error == net::error::network_unreachable || error == net::error::host_unreachable ||
      error == net::error::timed_out ||
      isAny(error, {errc_t::protocol_error, errc_t::no_protocol_option, errc_t::operation_not_supported,
                    errc_t::operation_not_permitted})) {
    return AcceptFailure::thisClientOnly;
  }
  return AcceptFailure::lasting;
}

}  // namespace brantholm
