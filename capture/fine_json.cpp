#include "capture/fine_json.h"

#include <cstddef>

#include "text/json_string.h"

namespace brantholm {
namespace {

void appendFineObject(std::string& out, const FineEvent& fine) {
  out += "{\"offence\":";
  appendJsonString(out, fine.Offence);
  out += ",\"amount\":";
  out += std::to_string(fine.Amount);
  out += '}';
}

// The body's size when no offence needs escaping: one allocation for the usual case.
std::size_t plainBodySize(std::span<const FineEvent> fines) {
  constexpr std::size_t kObjectFraming = sizeof(R"({"offence":"","amount":-9223372036854775808},)") - 1;
  std::size_t size = sizeof("[]\n") - 1;
  for (const FineEvent& fine : fines) size += kObjectFraming + fine.Offence.size();
  return size;
}

}  // namespace

std::string renderFinesJson(std::span<const FineEvent> fines) {
  std::string body;
  body.reserve(plainBodySize(fines));
  body += '[';
  for (std::size_t i = 0; i < fines.size(); ++i) {
    if (i > 0) body += ',';
    appendFineObject(body, fines[i]);
  }
  body += "]\n";
  return body;
}

}  // namespace brantholm
