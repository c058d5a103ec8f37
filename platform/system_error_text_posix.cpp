#include <system_error>

#include "platform/system_error_text.h"

namespace brantholm {

std::string systemErrorText(std::string_view operation, int code) {
  std::string text(operation);
  text += ": ";
  text += std::generic_category().message(code);
  return text;
}

}  // namespace brantholm
