/*
 * Carries out the durability calls through the platform layer and decides which `Disque` callers
 * get. `disque()` reads one process-wide pointer: null selects the real object, anything else is
 * the replacement installed by a living `DisqueRemplace`. The text functions share one prefix, so
 * a failure already turned into a sentence can still be told apart as a lack of space.
 */
#include "socle/disque.h"

#include <stdio.h>

#include <atomic>
#include <cerrno>
#include <format>

#include "socle/appels_systeme.h"

namespace ls {
namespace {

// Call it straight after the failed call, before anything else can overwrite errno.
std::error_code erreur_systeme() { return {errno, std::system_category()}; }

std::atomic<Disque*> remplacant{nullptr};

constexpr std::string_view kManqueDePlace = "espace disque insuffisant dans « ";

}  // namespace

std::error_code Disque::synchroniser(int fd, const std::filesystem::path&) { return plateforme::vider_fichier(fd); }

std::error_code Disque::synchroniser_dossier(const std::filesystem::path& dossier) {
  return plateforme::vider_dossier(dossier);
}

std::error_code Disque::synchroniser_volume(const std::filesystem::path& chemin) {
  return plateforme::vider_volume(chemin);
}

void Disque::amorcer_vidage(int fd) { plateforme::amorcer_vidage(fd); }

std::error_code Disque::renommer(const std::filesystem::path& de, const std::filesystem::path& vers) {
  if (::rename(de.c_str(), vers.c_str()) != 0) return erreur_systeme();
  return {};
}

bool Disque::supprimer(const std::filesystem::path& chemin, std::error_code& erreur) {
  return std::filesystem::remove(chemin, erreur);
}

Disque& disque() {
  static Disque reel;
  // Pairs with the release store: a thread that sees the replacement also sees it fully
  // constructed.
  Disque* d = remplacant.load(std::memory_order_acquire);
  return d ? *d : reel;
}

DisqueRemplace::DisqueRemplace(Disque& d) { remplacant.store(&d, std::memory_order_release); }
DisqueRemplace::~DisqueRemplace() { remplacant.store(nullptr, std::memory_order_release); }

bool manque_de_place(const std::error_code& erreur) {
  // `std::errc` has no quota entry, so EDQUOT is compared as a raw system code.
  return erreur == std::errc::no_space_on_device || erreur == std::error_code(EDQUOT, std::system_category());
}

std::string texte_manque_de_place(const std::filesystem::path& dossier) {
  return std::format("{}{} » : libérez de la place puis réessayez", kManqueDePlace, dossier.string());
}

std::string texte_disque(const std::error_code& erreur, const std::filesystem::path& dossier) {
  return manque_de_place(erreur) ? texte_manque_de_place(dossier) : erreur.message();
}

// Matches at the start only: a text with words put before the prefix is not recognised.
bool est_manque_de_place(std::string_view texte) { return texte.starts_with(kManqueDePlace); }

}  // namespace ls
