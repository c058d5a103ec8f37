#pragma once

namespace brantholm {

// The name under which the publisher creates the telemetry block and the service looks
// for it.
#ifdef _WIN32
inline constexpr wchar_t kTelemetryBlockName[] = L"Local\\SCSTelemetry";
#else
inline constexpr char kTelemetryBlockName[] = "/SCSTelemetry";
#endif

}  // namespace brantholm
