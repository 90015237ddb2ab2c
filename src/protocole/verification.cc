#include "protocole/verification.h"

#include <atomic>
#include <optional>
#include <string>

#include "installation/lire_version.h"
#include "socle/taches.h"

namespace ls::protocole {

namespace {

// The race between the server's answer and the time limit: whichever comes
// first decides, the other finds `decide` already set and does nothing.
struct Course {
  std::atomic<bool> decide = false;
  taches::Minuteries::Jeton jeton = 0;  // written before the fetch starts
  std::function<void(Verdict)> suite;

  bool gagner() { return !decide.exchange(true); }
};

}  // namespace

void verifier_build(std::shared_ptr<const Etat> etat, std::function<void(Verdict)> suite) {
  std::optional<std::string> pret = etat->build_pret();
  if (!pret) {
    // Nothing confirmed installed in this run: the launcher page updates first.
    suite(Verdict::RetourLanceur);
    return;
  }

  auto course = std::make_shared<Course>();
  course->suite = std::move(suite);
  course->jeton = taches::minuteries().apres(etat->delais.verification_build, [course] {
    if (course->gagner()) course->suite(Verdict::Servir);
  });
  // The update engine's own reading of version.json (same client, query,
  // header, limit and record rules), in its form that waits on no thread.
  lire_version(*etat, [course, pret = std::move(*pret)](Resultat<Version> version) {
    if (!course->gagner()) return;
    taches::minuteries().annuler(course->jeton);
    bool autre = version && version->build != pret;
    course->suite(autre ? Verdict::RetourLanceur : Verdict::Servir);
  });
}

}  // namespace ls::protocole
