#include <windows.h>

#include "platform/session.h"

namespace brantholm {

std::optional<unsigned long> currentSessionId() {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return std::nullopt;
  return session;
}

}  // namespace brantholm
