#include "service/server/accept_policy.h"

#include <algorithm>
#include <initializer_list>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include <boost/asio/error.hpp>

namespace brantholm {
namespace {

namespace net = boost::asio;
using boost::system::errc::errc_t;

bool isAny(const boost::system::error_code& error, std::initializer_list<errc_t> conditions) {
  return std::any_of(conditions.begin(), conditions.end(), [&](errc_t condition) { return error == condition; });
}

// Errors that only the client being accepted caused, in the words of this platform:
// Linux reports the network errors of a connection being accepted through accept;
// Windows reports a client gone before its accept completed as "the network name is no
// longer available", and Wine as "an unexpected network error".
bool concernsThisClientOnly(const boost::system::error_code& error) {
#ifdef _WIN32
  if (error.category() == boost::system::system_category() &&
      (error.value() == ERROR_NETNAME_DELETED || error.value() == ERROR_UNEXP_NET_ERR ||
       error.value() == ERROR_CONNECTION_ABORTED)) {
    return true;
  }
#else
  if (error.category() == boost::system::system_category() && (error.value() == ENONET || error.value() == EHOSTDOWN)) {
    return true;
  }
#endif
  return error == net::error::interrupted || error == net::error::connection_aborted ||
         error == net::error::connection_reset || error == net::error::network_reset ||
         error == net::error::network_down || error == net::error::network_unreachable ||
         error == net::error::host_unreachable || error == net::error::timed_out ||
         isAny(error, {errc_t::protocol_error, errc_t::no_protocol_option, errc_t::operation_not_supported,
                       errc_t::operation_not_permitted});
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
  if (concernsThisClientOnly(error)) return AcceptFailure::thisClientOnly;
  return AcceptFailure::lasting;
}

AcceptStep AcceptPolicy::after(const boost::system::error_code& error) {
  switch (classifyAcceptError(error)) {
    case AcceptFailure::noneWaiting: return AcceptStep::waitForClient;
    case AcceptFailure::thisClientOnly: return AcceptStep::acceptNext;
    case AcceptFailure::outOfDescriptors: return AcceptStep::makeRoom;
    case AcceptFailure::lasting: break;
  }
  if (error == lastLasting_) return AcceptStep::rest;
  lastLasting_ = error;
  return AcceptStep::acceptNext;
}

}  // namespace brantholm
