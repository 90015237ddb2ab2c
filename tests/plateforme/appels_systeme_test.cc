// The system calls socle makes (socle/appels_systeme.h), as this system
// implements them: thread names, TCP keep-alive, flushes to disk.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "socle/appels_systeme.h"

namespace ls::plateforme {
namespace {

// Checks the system wrappers against what the system itself reports. Thread names and socket
// options are set through a wrapper and read back with the plain call, while the flushes are
// judged by the error they return. The name is read on the new thread itself, and the join comes
// before the buffer is used.
std::string nom_pris(const std::string& nom) {
  char lu[64] = {};
  std::thread fil([&] {
    nommer_fil(nom);
    pthread_getname_np(pthread_self(), lu, sizeof lu);
  });
  fil.join();
  return lu;
}

TEST(AppelsSysteme, UnFilPorteSonNomCoupeAQuinzeOctets) {
  // The second name is exactly 15 bytes and stays whole; the third loses "nt-du-jeu". Linux keeps
  // 16 bytes per name, the final null included.
  const std::pair<std::string, std::string> cas[] = {
      {"ls-tache", "ls-tache"},
      {"ls-123456789012", "ls-123456789012"},
      {"ls-telechargement-du-jeu", "ls-telechargeme"},
  };
  for (const auto& [nom, attendu] : cas) EXPECT_EQ(nom_pris(nom), attendu) << nom;
}

int option(int fd, int niveau, int nom) {
  int valeur = -1;
  socklen_t taille = sizeof valeur;
  EXPECT_EQ(getsockopt(fd, niveau, nom, &valeur, &taille), 0);
  return valeur;
}

TEST(AppelsSysteme, LaConnexionSondeSonPairApresLeRepos) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // 17 seconds must serve both as the idle time before the first probe and as the gap between
  // probes.
  garder_en_vie(fd, std::chrono::seconds(17), 4);
  EXPECT_EQ(option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 17);
  EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 17);
  EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPCNT), 4);
  ::close(fd);
}

TEST(AppelsSysteme, LesVidagesDisentLeursEchecs) {
  const auto absent = std::filesystem::temp_directory_path() / "ls-appels-absent" / "x";
  EXPECT_EQ(vider_dossier(absent), std::errc::no_such_file_or_directory);
  EXPECT_EQ(vider_volume(absent), std::errc::no_such_file_or_directory);
  // No open file has descriptor -1, so this fails without touching the disk.
  EXPECT_EQ(vider_fichier(-1), std::errc::bad_file_descriptor);
  EXPECT_FALSE(vider_dossier(std::filesystem::temp_directory_path()));
  EXPECT_FALSE(vider_volume(std::filesystem::temp_directory_path()));
}

}  // namespace
}  // namespace ls::plateforme
