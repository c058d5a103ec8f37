#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <string>
#include <vector>

#include "tests/port_connections.h"

namespace brantholm::test {
namespace {

std::string stateName(DWORD state) {
  switch (state) {
    case MIB_TCP_STATE_CLOSED: return "CLOSED";
    case MIB_TCP_STATE_LISTEN: return "LISTEN";
    case MIB_TCP_STATE_SYN_SENT: return "SYN-SENT";
    case MIB_TCP_STATE_SYN_RCVD: return "SYN-RECV";
    case MIB_TCP_STATE_ESTAB: return "ESTABLISHED";
    case MIB_TCP_STATE_FIN_WAIT1: return "FIN-WAIT-1";
    case MIB_TCP_STATE_FIN_WAIT2: return "FIN-WAIT-2";
    case MIB_TCP_STATE_CLOSE_WAIT: return "CLOSE-WAIT";
    case MIB_TCP_STATE_CLOSING: return "CLOSING";
    case MIB_TCP_STATE_LAST_ACK: return "LAST-ACK";
    case MIB_TCP_STATE_TIME_WAIT: return "TIME-WAIT";
    case MIB_TCP_STATE_DELETE_TCB: return "DELETE-TCB";
  }
  return "?";
}

}  // namespace

// IPv4 only: the service and the tests listen on 127.0.0.1.
std::vector<std::string> connectionsBesidesTimeWait(std::uint16_t port) {
  std::vector<std::string> states;
  std::vector<char> table(sizeof(MIB_TCPTABLE));
  ULONG size = static_cast<ULONG>(table.size());
  DWORD result = ERROR_INSUFFICIENT_BUFFER;
  while (result == ERROR_INSUFFICIENT_BUFFER) {
    table.resize(size);
    result = GetTcpTable(reinterpret_cast<MIB_TCPTABLE*>(table.data()), &size, FALSE);
  }
  if (result != NO_ERROR) return {"the table of connections could not be read"};
  const auto& rows = *reinterpret_cast<const MIB_TCPTABLE*>(table.data());
  for (DWORD i = 0; i < rows.dwNumEntries; ++i) {
    const MIB_TCPROW& row = rows.table[i];
    if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
    if (row.dwState != MIB_TCP_STATE_TIME_WAIT) states.push_back(stateName(row.dwState));
  }
  return states;
}

}  // namespace brantholm::test
