#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brantholm::test {

// The state of each TCP connection on this machine whose own port is `port`, as the
// system's table of connections has it, leaving out those in TIME-WAIT, the short wait
// after a clean close that the system alone ends. A server that leaves nothing behind
// has none once its clients are gone.
[[nodiscard]] std::vector<std::string> connectionsBesidesTimeWait(std::uint16_t port);

}  // namespace brantholm::test
