#include "protocole/verification_build.h"

#include <atomic>
#include <optional>
#include <string>

#include "installation/lire_version.h"
#include "socle/taches.h"

namespace ls::protocole {

namespace {

// The race between the server's answer and the time limit: whichever comes
// first decides, the other finds `decide` already set and does nothing.
// The timer is not cancelled when the answer wins (cancelling the earliest
// timer while the timer thread waits for it is not safe with the current
// runtime): it fires later into a decided race, holding only this record,
// since the winner takes `suite` (and the responder in it) away.
struct Course {
  std::atomic<bool> decide = false;
  std::function<void(Verdict)> suite;

  void decider(Verdict verdict) {
    if (decide.exchange(true)) return;
    auto s = std::move(suite);
    s(verdict);
  }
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
  taches::minuteries().apres(etat->delais.verification_build, [course] { course->decider(Verdict::Servir); });
  // The update engine's own reading of version.json (same client, query,
  // header, limit and record rules), in its form that waits on no thread.
  lire_version(*etat, [course, pret = std::move(*pret)](Resultat<Version> version) {
    bool autre = version && version->build != pret;
    course->decider(autre ? Verdict::RetourLanceur : Verdict::Servir);
  });
}

}  // namespace ls::protocole
