#pragma once

#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace brantholm {

// Whether to ask the port who holds it: only a port that is taken has a holder to ask.
[[nodiscard]] bool portHolderWorthAsking(const boost::system::error_code& error);

// Why the service cannot listen on `address`, in the system's words and in UTF-8, with
// what the player can do: when the port is taken, `holderAnswersLikeUs` tells another
// copy from a port still closing or another program's.
[[nodiscard]] std::string listenFailureText(std::string_view address, const boost::system::error_code& error,
                                            bool holderAnswersLikeUs);

}  // namespace brantholm
