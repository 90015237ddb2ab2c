// The two halves of the page-side bridge, injected at document start into the
// launcher page's top frame only. Messages between them are JSON texts tagged
// {"pont":"lanceur","sens":…}; each side accepts only messages whose source is
// its own window, so no other frame can speak for the page.
#include "plateforme/coquille_gtk_interne.h"

namespace ls::plateforme::interne {

namespace {

// Isolated world: the only place that sees the message handler. It carries
// command names to the native side, answers back, and events forward.
constexpr std::string_view kIsole = R"JS((() => {
  "use strict";
  const gestionnaires = window.webkit && window.webkit.messageHandlers;
  const canal = gestionnaires && gestionnaires.lanceur;
  if (!canal) return;
  const cible = location.origin && location.origin !== "null" ? location.origin : "*";
  const poster = (message) => window.postMessage(JSON.stringify(Object.assign({ pont: "lanceur" }, message)), cible);
  window.addEventListener("message", (e) => {
    if (e.source !== window || typeof e.data !== "string") return;
    let m;
    try { m = JSON.parse(e.data); } catch (_) { return; }
    if (!m || m.pont !== "lanceur" || m.sens !== "commande") return;
    if (typeof m.id !== "number" || typeof m.nom !== "string") return;
    const id = m.id;
    canal.postMessage(m.nom).then(
      (enveloppe) => poster({ sens: "reponse", id, enveloppe: String(enveloppe) }),
      (erreur) => poster({ sens: "reponse", id,
        enveloppe: JSON.stringify({ ok: false, valeur: String(erreur && erreur.message ? erreur.message : erreur) }) }));
  });
  Object.defineProperty(window, "__lanceurEvenement", {
    value: (evenement, charge) => poster({ sens: "evenement", evenement, charge }),
  });
})();
)JS";

// Page world: `window.__LANCEUR__` with invoke(nom) → promise of the result,
// rejected with the failure value, and listen(evenement, f) → promise of a
// function that stops listening; f receives { event, payload }.
constexpr std::string_view kPage = R"JS((() => {
  "use strict";
  if (window.__LANCEUR__) return;
  const cible = location.origin && location.origin !== "null" ? location.origin : "*";
  const enAttente = new Map();
  const ecouteurs = new Map();
  let suivant = 1;
  window.addEventListener("message", (e) => {
    if (e.source !== window || typeof e.data !== "string") return;
    let m;
    try { m = JSON.parse(e.data); } catch (_) { return; }
    if (!m || m.pont !== "lanceur") return;
    if (m.sens === "reponse") {
      const attente = enAttente.get(m.id);
      if (!attente) return;
      enAttente.delete(m.id);
      let r;
      try { r = JSON.parse(m.enveloppe); } catch (erreur) { attente.rejeter(String(erreur)); return; }
      if (r && r.ok === true) attente.resoudre(r.valeur);
      else attente.rejeter(r ? r.valeur : undefined);
    } else if (m.sens === "evenement") {
      const liste = ecouteurs.get(m.evenement);
      if (!liste || liste.size === 0) return;
      let payload;
      try { payload = JSON.parse(m.charge); } catch (_) { return; }
      for (const f of Array.from(liste)) {
        try { f({ event: m.evenement, payload }); } catch (erreur) { console.error(erreur); }
      }
    }
  });
  const invoke = (nom) => new Promise((resoudre, rejeter) => {
    const id = suivant++;
    enAttente.set(id, { resoudre, rejeter });
    window.postMessage(JSON.stringify({ pont: "lanceur", sens: "commande", id, nom: String(nom) }), cible);
  });
  const listen = (evenement, gestionnaire) => {
    const nom = String(evenement);
    if (!ecouteurs.has(nom)) ecouteurs.set(nom, new Set());
    const entree = (e) => gestionnaire(e);
    ecouteurs.get(nom).add(entree);
    return Promise.resolve(() => { ecouteurs.get(nom).delete(entree); });
  };
  Object.defineProperty(window, "__LANCEUR__", {
    value: Object.freeze({ invoke, listen }), enumerable: false, configurable: false, writable: false,
  });
})();
)JS";

// The scripts spell the native names out; keep them in step.
static_assert(std::string_view(kNomPont) == "lanceur" &&
              kIsole.find("gestionnaires.lanceur;") != std::string_view::npos);
static_assert(kIsole.find(kFonctionEvenement) != std::string_view::npos);

}  // namespace

std::string_view script_pont_isole() { return kIsole; }
std::string_view script_pont_page() { return kPage; }

}  // namespace ls::plateforme::interne
