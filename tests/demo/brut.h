// A raw HTTP/1.1 exchange over a socket: the request target goes out exactly
// as written, where an HTTP client would normalise "/../" or re-encode "%".
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace ls::test {

struct ReponseBrute {
  int statut = 0;
  std::string entetes;  // the head as received, lines included
  std::string corps;

  // Value of the first header `nom` (as written by the server), or "".
  std::string entete(std::string_view nom) const {
    const std::string cle = "\r\n" + std::string(nom) + ": ";
    const auto debut = entetes.find(cle);
    if (debut == std::string::npos) return {};
    const auto fin = entetes.find("\r\n", debut + cle.size());
    return entetes.substr(debut + cle.size(), fin - debut - cle.size());
  }
};

inline ReponseBrute echanger(int port, std::string_view methode, std::string_view cible, std::string_view corps = {}) {
  ReponseBrute r;
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_port = htons(static_cast<uint16_t>(port));
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0) {
    ::close(s);
    return r;
  }
  std::string requete =
      std::string(methode) + " " + std::string(cible) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!corps.empty() || methode == "POST") {
    requete += "Content-Type: application/json\r\nContent-Length: " + std::to_string(corps.size()) + "\r\n";
  }
  requete += "\r\n";
  requete += corps;
  for (size_t envoye = 0; envoye < requete.size();) {
    const auto n = ::send(s, requete.data() + envoye, requete.size() - envoye, MSG_NOSIGNAL);
    if (n <= 0) break;
    envoye += static_cast<size_t>(n);
  }
  std::string tout;
  char tampon[16384];
  for (ssize_t n; (n = ::recv(s, tampon, sizeof tampon, 0)) > 0;) tout.append(tampon, static_cast<size_t>(n));
  ::close(s);

  const auto fin_tete = tout.find("\r\n\r\n");
  if (fin_tete == std::string::npos || tout.size() < 12) return r;
  r.statut = std::stoi(tout.substr(9, 3));
  r.entetes = tout.substr(0, fin_tete + 2);
  r.corps = tout.substr(fin_tete + 4);
  return r;
}

}  // namespace ls::test
