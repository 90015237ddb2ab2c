/*
 * Diverts the log into a list of writes for as long as the object lives. The readers build on each
 * other: lines are cut from a locked copy of the writes, and the prefix search filters those
 * lines.
 */
#include "commun/capture_journal.h"

#include <sstream>

#include "socle/journal.h"

namespace ls::test {

CaptureJournal::CaptureJournal() {
  // The callback owns a share of the list and its mutex instead of pointing at this object, so
  // both last as long as the callback does.
  journal::capturer([p = partage_](std::string_view octets) {
    std::lock_guard g(p->m);
    p->ecritures.emplace_back(octets);
  });
}

CaptureJournal::~CaptureJournal() { journal::capturer({}); }

std::vector<std::string> CaptureJournal::ecritures() const {
  std::lock_guard g(partage_->m);
  return partage_->ecritures;
}

std::vector<std::string> CaptureJournal::lignes() const {
  std::string texte;
  // Joined first, so that lines are cut at line feeds and not at the borders between writes.
  for (const auto& e : ecritures()) texte += e;
  std::vector<std::string> sortie;
  std::istringstream flux(texte);
  for (std::string ligne; std::getline(flux, ligne);) sortie.push_back(ligne);
  return sortie;
}

std::vector<std::string> CaptureJournal::commencant_par(std::string_view debut) const {
  std::vector<std::string> sortie;
  for (auto& l : lignes()) {
    if (l.starts_with(debut)) sortie.push_back(l);
  }
  return sortie;
}

}  // namespace ls::test
