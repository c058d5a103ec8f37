#include <fstream>
#include <sstream>
#include <string>

#include "tests/port_connections.h"

namespace brantholm::test {
namespace {

// The names of the kernel's TCP states, by their number in /proc/net/tcp.
std::string stateName(unsigned state) {
  static const char* const names[] = {"?",         "ESTABLISHED", "SYN-SENT",   "SYN-RECV", "FIN-WAIT-1", "FIN-WAIT-2",
                                      "TIME-WAIT", "CLOSE",       "CLOSE-WAIT", "LAST-ACK", "LISTEN",     "CLOSING"};
  return state < std::size(names) ? names[state] : "?";
}

void addFrom(const char* table, std::uint16_t port, std::vector<std::string>& states) {
  std::ifstream file(table);
  std::string line;
  std::getline(file, line);  // the heading
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote;
    unsigned state = 0;
    fields >> slot >> local >> remote >> std::hex >> state;
    const unsigned localPort = std::stoul(local.substr(local.find(':') + 1), nullptr, 16);
    if (localPort == port && stateName(state) != "TIME-WAIT") states.push_back(stateName(state));
  }
}

}  // namespace

std::vector<std::string> connectionsBesidesTimeWait(std::uint16_t port) {
  std::vector<std::string> states;
  addFrom("/proc/net/tcp", port, states);
  addFrom("/proc/net/tcp6", port, states);
  return states;
}

}  // namespace brantholm::test
