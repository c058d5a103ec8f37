#include "service/listen_failure.h"

#include <boost/asio/error.hpp>

#include "platform/system_error_text.h"

namespace brantholm {

std::string listenFailureText(std::string_view address, const boost::system::error_code& error) {
  std::string text = "no se puede escuchar en ";
  // The system's own text, through the platform: Boost's is not UTF-8 on Windows, and
  // under Wine it has no words for Winsock's errors.
  if (error.category() == boost::system::system_category()) {
    text += systemErrorText(address, error.value());
  } else {
    text += address;
    text += ": " + error.message();
  }
  if (error == boost::asio::error::address_in_use) {
    text += " (otro programa usa ya ese puerto: probablemente otra copia de Brantholm, abierta en otra ventana)";
  }
  return text;
}

}  // namespace brantholm
