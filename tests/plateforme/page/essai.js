// Drives the shell from the page side and reports what the page saw through
// the command "rapport:<json>" (commands carry no arguments, the name does).
"use strict";

const L = window.__LANCEUR__;
const vu = {
  adresse: location.href,
  securise: window.isSecureContext,
  taille: [window.innerWidth, window.innerHeight],
  texte: document.getElementById("texte").textContent,
};

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const rejet = async (promesse) => {
  try { return { resolue: await promesse }; } catch (e) { return { rejet: e }; }
};

async function phase1() {
  vu.infos = await L.invoke("infos");
  vu.inconnue = await rejet(L.invoke("INFOS"));
  vu.echec = await rejet(L.invoke("echec"));
  vu.echecObjet = await rejet(L.invoke("echec_objet"));
  vu.abandon = await rejet(L.invoke("abandon"));

  const recus = [];
  const arret = await L.listen("essai-evenement", (e) => recus.push(e.payload));
  await L.listen("essai-evenement", (e) => recus.push({ second: e.payload.n }));
  await L.invoke("emettre");
  for (let i = 0; i < 100 && recus.length < 2; i++) await pause(20);
  arret();
  vu.evenements = recus;
  vu.lent = await L.invoke("lent");

  const introuvable = await fetch("police-absente.ttf");
  vu.introuvable = { type: introuvable.headers.get("Content-Type"),
                     page: (await introuvable.text()).includes("essai.js") };
  const notes = await fetch("notes.txt?x=1");
  vu.notes = { type: notes.headers.get("Content-Type"), texte: await notes.text() };

  // None of these may take the window away from the page.
  for (const adresse of ["file:///etc/hostname", "data:text/html,perdu", "https://exemple.invalid/script",
                         "lanceur://autre/index.html"]) {
    location.href = adresse;
    await pause(150);
  }
  vu.resteIci = location.href;
  vu.lien = document.getElementById("lien").href;
}

async function phase2() {
  vu.infos = await L.invoke("infos");
}

(async () => {
  try {
    vu.phase = location.search === "?maj=1" ? 2 : 1;
    if (vu.phase === 1) await phase1(); else await phase2();
  } catch (e) {
    vu.erreur = String(e && e.stack ? e.stack : e);
  }
  await L.invoke("rapport:" + JSON.stringify(vu));
  if (vu.phase === 1) {
    await L.invoke("cliquer");
    await pause(300);
    location.replace("jeu://localhost/x");
  } else {
    await L.invoke("fin");
  }
})();
