// A Disque that does the real thing and records each call in order, so that
// a test can check on a real update that data is flushed before the rename
// that publishes it and the folder after. Calls come from several threads.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "socle/disque.h"

namespace ls::test {

class DisqueTemoin : public Disque {
 public:
  enum class Appel { Fichier, Dossier, Volume, Renommage, Suppression, Autre };
  struct Trace {
    Appel appel;
    std::filesystem::path chemin;
    std::filesystem::path vers;  // renames: the new name; Autre: what the test noted
  };

  // Called before each recorded call (under no lock), e.g. to look at the disk at that moment.
  std::function<void(const Trace&)> avant;

  std::error_code synchroniser(int fd, const std::filesystem::path& chemin) override {
    noter({Appel::Fichier, chemin, {}});
    return Disque::synchroniser(fd, chemin);
  }
  std::error_code synchroniser_dossier(const std::filesystem::path& dossier) override {
    noter({Appel::Dossier, dossier, {}});
    return Disque::synchroniser_dossier(dossier);
  }
  std::error_code synchroniser_volume(const std::filesystem::path& chemin) override {
    noter({Appel::Volume, chemin, {}});
    return Disque::synchroniser_volume(chemin);
  }
  std::error_code renommer(const std::filesystem::path& de, const std::filesystem::path& vers) override {
    noter({Appel::Renommage, de, vers});
    return Disque::renommer(de, vers);
  }
  bool supprimer(const std::filesystem::path& chemin, std::error_code& erreur) override {
    bool fait = Disque::supprimer(chemin, erreur);
    if (fait) noter({Appel::Suppression, chemin, {}});
    return fait;
  }

  // Puts another event of the test in the same sequence.
  void noter(Trace trace) {
    if (avant) avant(trace);
    std::lock_guard g(m_);
    traces_.push_back(std::move(trace));
  }

  std::vector<Trace> traces() const {
    std::lock_guard g(m_);
    return traces_;
  }

  // Index of the first trace from `depuis` on matching, or nothing.
  static std::optional<size_t> chercher(const std::vector<Trace>& traces, Appel appel,
                                        const std::filesystem::path& chemin, size_t depuis = 0) {
    for (size_t i = depuis; i < traces.size(); ++i) {
      if (traces[i].appel == appel && traces[i].chemin == chemin) return i;
    }
    return std::nullopt;
  }
  // Index of the last trace before `avant_indice` matching, or nothing.
  static std::optional<size_t> chercher_avant(const std::vector<Trace>& traces, Appel appel,
                                              const std::filesystem::path& chemin, size_t avant_indice) {
    for (size_t i = std::min(avant_indice, traces.size()); i-- > 0;) {
      if (traces[i].appel == appel && traces[i].chemin == chemin) return i;
    }
    return std::nullopt;
  }

 private:
  mutable std::mutex m_;
  std::vector<Trace> traces_;
};

// Readable form for failure messages.
inline std::string decrire(const std::vector<DisqueTemoin::Trace>& traces) {
  static const char* noms[] = {"fsync", "fsync dossier", "syncfs", "rename", "suppression", "autre"};
  std::string texte;
  for (const auto& t : traces) {
    texte += std::string(noms[static_cast<int>(t.appel)]) + " " + t.chemin.string();
    if (!t.vers.empty()) texte += " -> " + t.vers.string();
    texte += "\n";
  }
  return texte;
}

}  // namespace ls::test
