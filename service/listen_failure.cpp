#include "service/listen_failure.h"

#include <boost/asio/error.hpp>

#include "platform/system_error_text.h"

namespace brantholm {
namespace {

std::string_view hintFor(const boost::system::error_code& error, bool holderAnswersLikeUs) {
  if (error == boost::asio::error::address_in_use) {
    if (holderAnswersLikeUs) {
      return " (otro programa usa ya ese puerto: probablemente otra copia de Brantholm, abierta en otra ventana)";
    }
    return " (el puerto aún se está cerrando o lo usa otro programa: vuelve a intentarlo dentro de un minuto)";
  }
  if (error == boost::asio::error::access_denied) {
    return " (el puerto está reservado o lo usa en exclusiva otro programa: `netsh interface ipv4 show "
           "excludedportrange protocol=tcp` muestra los rangos que reserva Windows; reiniciar Windows suele "
           "liberarlo)";
  }
  return "";
}

}  // namespace

bool portHolderWorthAsking(const boost::system::error_code& error) {
  return error == boost::asio::error::address_in_use;
}

std::string listenFailureText(std::string_view address, const boost::system::error_code& error,
                              bool holderAnswersLikeUs) {
  std::string text = "no se puede escuchar en ";
  // The system's own text, through the platform: Boost's is not UTF-8 on Windows, and
  // under Wine it has no words for Winsock's errors.
  if (error.category() == boost::system::system_category()) {
    text += systemErrorText(address, error.value());
  } else {
    text += address;
    text += ": " + error.message();
  }
  text += hintFor(error, holderAnswersLikeUs);
  return text;
}

}  // namespace brantholm
