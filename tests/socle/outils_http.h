// Shared helpers of the HTTP client tests.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "socle/http.h"

namespace ls::test {

using namespace std::chrono_literals;

// Bounds every wait of these tests, so that a transfer that never ends turns
// into a failure with a text instead of a hung test run. Not a speed check.
inline constexpr auto kGarde = 20s;

inline std::shared_ptr<http::Client> creer_client(http::ReglagesClient reglages = {}) {
  // value() throws on failure, which GoogleTest reports as a failed test.
  return http::Client::creer(std::move(reglages)).value();
}

inline Resultat<http::Reponse> recevoir(http::Client& client, http::Requete requete,
                                        std::size_t taille_max = SIZE_MAX) {
  auto promesse = std::make_shared<std::promise<Resultat<http::Reponse>>>();
  auto futur = promesse->get_future();
  client.recevoir(
      std::move(requete), [promesse](Resultat<http::Reponse> r) { promesse->set_value(std::move(r)); }, taille_max);
  if (futur.wait_for(kGarde) != std::future_status::ready) return echec("aucune fin reçue par le test");
  return futur.get();
}

inline Resultat<http::Reponse> recevoir(http::Client& client, std::string url) {
  http::Requete r;
  r.url = std::move(url);
  return recevoir(client, std::move(r));
}

// A whole HTTP/1.1 response with a Content-Length; `entetes` are extra lines, each ending in CRLF.
inline std::string reponse_http(std::string_view statut, std::string_view entetes, std::string_view corps) {
  std::string r = "HTTP/1.1 ";
  r.append(statut).append("\r\n");
  r.append(entetes);
  r.append("Content-Length: ").append(std::to_string(corps.size())).append("\r\n\r\n");
  r.append(corps);
  return r;
}

// Compressed fixtures, made at run time.
std::string gzip(std::string_view octets);
std::string brotli(std::string_view octets);

}  // namespace ls::test
