#pragma once

#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace brantholm {

// Why the service cannot listen on `address`, in the system's words and in UTF-8; when
// the port is taken, who most likely holds it.
[[nodiscard]] std::string listenFailureText(std::string_view address, const boost::system::error_code& error);

}  // namespace brantholm
