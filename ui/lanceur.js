// The launcher page's script: drives the whole start sequence (launcher
// information, launcher self-update, game update, then the game itself) and
// shows its progress. The native side is reached only through the shell's
// bridge, `window.__LANCEUR__`.
"use strict";

const pont = window.__LANCEUR__;

const ETAPES = {
  verification: "Vérification de la version du jeu…",
  attente: "Le jeu est en cours de publication, encore un instant…",
  comparaison: "Vérification des fichiers du jeu…",
  telechargement: "Téléchargement de la nouvelle version…",
  installation: "Installation…",
  pret: "Le jeu est à jour. Bon vent !",
};

const elEtat = document.getElementById("etat");
const elDetail = document.getElementById("detail");
const elBarre = document.getElementById("barre");
const elRempli = elBarre.firstElementChild;
const elReessayer = document.getElementById("reessayer");
const elVersion = document.getElementById("version");

const formatMo = new Intl.NumberFormat("fr-FR", { minimumFractionDigits: 1, maximumFractionDigits: 1 });

function mo(octets) {
  return formatMo.format(octets / 1e6) + " Mo";
}

// A fraction fills the bar; null or undefined means "no idea how far", which
// shows the sliding animation instead of a made-up figure.
function barre(fraction) {
  if (fraction === null || fraction === undefined) {
    elBarre.classList.add("attente");
    elRempli.style.width = "";
    return;
  }
  elBarre.classList.remove("attente");
  elRempli.style.width = Math.min(1, Math.max(0, fraction)) * 100 + "%";
}

// Failure texts come from the network and the server: always plain text.
function etat(texte, detail) {
  elEtat.textContent = texte;
  elDetail.textContent = detail ?? "";
}

function estNonNul(n) {
  return typeof n === "number" && n !== 0;
}

pont.listen("progression-lanceur", (evenement) => {
  const { octets, total } = evenement.payload;
  const connu = estNonNul(total);
  etat("Mise à jour du launcher…", connu ? mo(octets) + " sur " + mo(total) : mo(octets));
  barre(connu ? octets / total : null);
});

pont.listen("progression-jeu", (evenement) => {
  const p = evenement.payload;
  if (p.etape === "telechargement") {
    const detail = p.fichiersTotal
      ? mo(p.octetsFaits) + " sur " + mo(p.octetsTotal) + " · " + p.fichiersFaits + " / " + p.fichiersTotal + " fichiers"
      : "";
    etat(ETAPES.telechargement, detail);
    // Nothing to download in bytes (only empty files) counts as done.
    barre(p.octetsTotal ? p.octetsFaits / p.octetsTotal : 1);
    return;
  }
  // Own keys only: an etape such as "constructor" must not reach Object.prototype.
  etat(Object.hasOwn(ETAPES, p.etape) ? ETAPES[p.etape] : "…", "");
  barre(p.etape === "pret" ? 1 : null);
});

async function demarrer() {
  document.body.classList.remove("erreur");
  elReessayer.hidden = true;
  barre(null);
  try {
    const infos = await pont.invoke("infos");
    elVersion.textContent = "launcher " + infos.versionLanceur;
    etat("Recherche d'une mise à jour du launcher…", "");
    try {
      // When an update is installed the process restarts and this never settles.
      await pont.invoke("maj_lanceur");
    } catch (raison) {
      // A broken launcher update must never keep the player from the game.
      console.warn("mise à jour du launcher impossible :", raison);
    }
    await pont.invoke("maj_jeu");
    // Replace, so that "back" never lands on the launcher page again.
    location.replace(infos.urlJeu);
  } catch (raison) {
    // The engine's failures say their kind ({genre, texte}); anything else
    // (a bare text, a navigation error) is shown as it is.
    const typee = raison !== null && typeof raison === "object" && typeof raison.texte === "string";
    const texte = typee ? raison.texte : raison === undefined || raison === null ? "" : String(raison);
    document.body.classList.add("erreur");
    etat(
      typee && raison.genre === "injoignable" ? "Impossible de joindre le serveur du jeu." : "La mise à jour du jeu a échoué.",
      "Vérifie ta connexion à Internet, puis réessaie. (" + texte.slice(0, 160) + ")",
    );
    barre(0);
    elReessayer.hidden = false;
  }
}

elReessayer.addEventListener("click", () => {
  demarrer();
});

demarrer();
