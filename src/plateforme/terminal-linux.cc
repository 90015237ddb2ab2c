/*
 * Reads standard input up to a newline or its end, with the echo off on a terminal and the saved
 * settings put back before any return.
 */
#include "plateforme/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <format>

namespace ls::plateforme {

Resultat<std::string> lire_ligne_secrete(std::string_view invite) {
  termios avant{};
  bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &avant) == 0;
  if (terminal) {
    std::fwrite(invite.data(), 1, invite.size(), stderr);
    std::fflush(stderr);
    termios sans_echo = avant;
    sans_echo.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &sans_echo);
  }
  std::string ligne;
  int erreur = 0;
  for (;;) {
    char c = 0;
    // One byte at a time, so that nothing after the newline is taken from a pipe.
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // Kept now, as the calls that restore the terminal may change errno.
    if (n < 0) erreur = errno;
    if (n <= 0 || c == '\n') break;
    ligne.push_back(c);
  }
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &avant);
    std::fputc('\n', stderr);
  }
  if (erreur != 0) return echec(std::format("lecture du mot de passe impossible : {}", std::strerror(erreur)));
  if (!ligne.empty() && ligne.back() == '\r') ligne.pop_back();
  return ligne;
}

}  // namespace ls::plateforme
