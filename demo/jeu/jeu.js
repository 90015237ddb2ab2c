// La passe des Fanaux: the sample game that the Long Sillage launcher installs
// and opens in its demo.
//
// Every server call uses a relative address ("api/scores", "version.json"):
// inside the launcher they go through its relay to the game server, on a plain
// web server they reach the same folder. Sound goes through Web Audio (fetch
// then decodeAudioData) because media elements cannot load from the
// launcher's own URL scheme.
"use strict";

const $ = (id) => document.getElementById(id);
const toile = $("mer");
const ctx = toile.getContext("2d");
const COULEURS = { fond: "#241c16", fond2: "#3b2c20", encre: "#f3e4d2", or: "#e8b45a", cuivre: "#c9873a" };
const INDISPONIBLE = "tableau des scores indisponible";

// The level file may be missing or damaged: the game still runs on these.
let niveau = { nom: "La passe", duree: 60, fanaux: 4, points: 10, vitesseMax: 260, rochers: [], messages: [] };
const bateau = { x: 0, y: 0, cap: 0, vitesse: 0 };
let sillage = [];  // past positions of the boat: {x, y, cap, t}
let fanaux = [];
let score = 0;
let reste = 0;
let phase = "accueil";  // accueil, jeu, fin
let horloge = 0;
let alerte = { texte: "", jusqua: 0 };
const touches = new Set();
let pointeur = null;  // set while the mouse button is held
let largeur = 0;
let hauteur = 0;

function image(src) {
  const i = new Image();
  i.src = src;
  return i;
}
const voilier = image("images/voilier.svg");
const fanal = image("images/fanal.png");
const prete = (i) => i.complete && i.naturalWidth > 0;

// --- Sound -----------------------------------------------------------------

let audio = null;
let tinte = null;

// Browsers only let an audio context start from a user gesture.
function preparerSon() {
  if (audio) {
    if (audio.state === "suspended") audio.resume();
    return;
  }
  const Contexte = window.AudioContext || window.webkitAudioContext;
  if (!Contexte) return;
  audio = new Contexte();
  fetch("sons/tinte.wav")
    .then((r) => (r.ok ? r.arrayBuffer() : Promise.reject(new Error("statut " + r.status))))
    .then((octets) => new Promise((ok, ko) => {
      const p = audio.decodeAudioData(octets, ok, ko);
      if (p && p.catch) p.catch(() => {});
    }))
    .then((tampon) => { tinte = tampon; })
    .catch(() => { tinte = null; });  // a silent game rather than no game
}

function jouerTinte() {
  if (!audio || !tinte) return;
  const source = audio.createBufferSource();
  source.buffer = tinte;
  source.connect(audio.destination);
  source.start();
}

// --- Sea and boat ----------------------------------------------------------

function redimensionner() {
  const r = toile.getBoundingClientRect();
  const dpr = window.devicePixelRatio || 1;
  largeur = r.width;
  hauteur = r.height;
  toile.width = Math.round(largeur * dpr);
  toile.height = Math.round(hauteur * dpr);
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
}

// Rocks are given in fractions of the sea so that any window size works.
function rochers() {
  const m = Math.min(largeur, hauteur);
  return niveau.rochers.map((r) => ({ x: r.x * largeur, y: r.y * hauteur, r: r.r * m }));
}

function placeLibre() {
  const marge = 40;
  for (let essai = 0; essai < 60; essai++) {
    const x = marge + Math.random() * (largeur - 2 * marge);
    const y = marge + Math.random() * (hauteur - 2 * marge);
    const loinDesRochers = rochers().every((r) => Math.hypot(x - r.x, y - r.y) > r.r + marge);
    if (loinDesRochers && Math.hypot(x - bateau.x, y - bateau.y) > 120) return { x, y };
  }
  return { x: largeur / 2, y: hauteur / 2 };
}

function partir() {
  preparerSon();
  score = 0;
  reste = niveau.duree;
  sillage = [];
  Object.assign(bateau, { x: largeur * 0.08, y: hauteur * 0.5, cap: 0, vitesse: 0 });
  fanaux = [];
  for (let i = 0; i < niveau.fanaux; i++) fanaux.push(placeLibre());
  phase = "jeu";
  $("accueil").hidden = true;
  $("fin").hidden = true;
  $("envoi").hidden = false;
  $("etat-envoi").textContent = "";
}

function finir() {
  phase = "fin";
  reste = 0;
  touches.clear();
  pointeur = null;
  $("total").textContent = score;
  $("fin").hidden = false;
  $("nom").focus();
}

function barreEtGaz() {
  let barre = 0;
  let gaz = 0;
  if (touches.has("ArrowLeft")) barre -= 1;
  if (touches.has("ArrowRight")) barre += 1;
  if (touches.has("ArrowUp")) gaz = 1;
  if (touches.has("ArrowDown")) gaz = -1;
  if (pointeur) {
    const voulu = Math.atan2(pointeur.y - bateau.y, pointeur.x - bateau.x);
    const ecart = Math.atan2(Math.sin(voulu - bateau.cap), Math.cos(voulu - bateau.cap));
    barre = Math.max(-1, Math.min(1, ecart * 3));
    gaz = Math.hypot(pointeur.x - bateau.x, pointeur.y - bateau.y) > 30 ? 1 : -1;
  }
  return { barre, gaz };
}

function avancer(dt) {
  const { barre, gaz } = barreEtGaz();
  bateau.cap += barre * 2.6 * dt;
  bateau.vitesse += (gaz > 0 ? 220 : gaz < 0 ? -320 : -60) * dt;
  bateau.vitesse = Math.max(0, Math.min(niveau.vitesseMax, bateau.vitesse));
  let x = Math.max(12, Math.min(largeur - 12, bateau.x + Math.cos(bateau.cap) * bateau.vitesse * dt));
  let y = Math.max(12, Math.min(hauteur - 12, bateau.y + Math.sin(bateau.cap) * bateau.vitesse * dt));
  for (const r of rochers()) {
    if (Math.hypot(x - r.x, y - r.y) < r.r + 14) {
      const a = Math.atan2(y - r.y, x - r.x);
      x = r.x + Math.cos(a) * (r.r + 14);
      y = r.y + Math.sin(a) * (r.r + 14);
      bateau.vitesse *= 0.3;
      alerte = { texte: "Aïe, un rocher !", jusqua: horloge + 1.2 };
    }
  }
  bateau.x = x;
  bateau.y = y;
  if (bateau.vitesse > 8) sillage.push({ x, y, cap: bateau.cap, t: horloge });
  fanaux.forEach((f, i) => {
    if (Math.hypot(f.x - x, f.y - y) < 30) {
      score += niveau.points;
      fanaux[i] = placeLibre();
      jouerTinte();
    }
  });
  reste -= dt;
  if (reste <= 0) finir();
}

// The wake: two lines of foam that spread and fade behind the boat.
function dessinerSillage() {
  sillage = sillage.filter((p) => horloge - p.t < 2.5);
  ctx.lineWidth = 2;
  for (let i = 1; i < sillage.length; i++) {
    const a = sillage[i - 1];
    const b = sillage[i];
    const age = horloge - b.t;
    ctx.strokeStyle = `rgba(243, 228, 210, ${(0.55 * (1 - age / 2.5)).toFixed(3)})`;
    for (const cote of [-1, 1]) {
      const bord = (p) => {
        const e = 5 + (horloge - p.t) * 28;
        return [p.x + Math.cos(p.cap + cote * Math.PI / 2) * e, p.y + Math.sin(p.cap + cote * Math.PI / 2) * e];
      };
      const [x1, y1] = bord(a);
      const [x2, y2] = bord(b);
      ctx.beginPath();
      ctx.moveTo(x1, y1);
      ctx.lineTo(x2, y2);
      ctx.stroke();
    }
  }
}

function dessiner() {
  ctx.fillStyle = COULEURS.fond;
  ctx.fillRect(0, 0, largeur, hauteur);
  ctx.strokeStyle = "rgba(243, 228, 210, 0.05)";
  ctx.lineWidth = 1;
  for (let y = 24; y < hauteur; y += 38) {
    ctx.beginPath();
    for (let x = 0; x <= largeur; x += 24) ctx.lineTo(x, y + Math.sin(x / 70 + horloge + y) * 4);
    ctx.stroke();
  }
  for (const r of rochers()) {
    ctx.beginPath();
    ctx.arc(r.x, r.y, r.r, 0, Math.PI * 2);
    ctx.fillStyle = COULEURS.fond2;
    ctx.fill();
    ctx.strokeStyle = COULEURS.cuivre;
    ctx.stroke();
  }
  dessinerSillage();
  const pulsation = 1 + Math.sin(horloge * 4) * 0.08;
  for (const f of fanaux) {
    const t = 36 * pulsation;
    if (prete(fanal)) ctx.drawImage(fanal, f.x - t / 2, f.y - t / 2, t, t);
    else {
      ctx.beginPath();
      ctx.arc(f.x, f.y, 10 * pulsation, 0, Math.PI * 2);
      ctx.fillStyle = COULEURS.or;
      ctx.fill();
    }
  }
  ctx.save();
  ctx.translate(bateau.x, bateau.y);
  ctx.rotate(bateau.cap);
  if (prete(voilier)) ctx.drawImage(voilier, -24, -24, 48, 48);
  else {
    ctx.beginPath();
    ctx.moveTo(22, 0);
    ctx.lineTo(-16, -11);
    ctx.lineTo(-16, 11);
    ctx.closePath();
    ctx.fillStyle = COULEURS.cuivre;
    ctx.fill();
  }
  ctx.restore();
}

function majBandeau() {
  $("score").textContent = score;
  $("temps").textContent = Math.ceil(Math.max(0, phase === "jeu" ? reste : 0));
  let texte = "";
  if (alerte.jusqua > horloge) texte = alerte.texte;
  else if (phase === "jeu" && niveau.messages.length) {
    texte = niveau.messages[Math.floor((niveau.duree - reste) / 20) % niveau.messages.length];
  }
  $("message").textContent = texte;
}

let avant = performance.now();
function boucle(maintenant) {
  const dt = Math.min(0.05, Math.max(0, (maintenant - avant) / 1000));
  avant = maintenant;
  horloge += dt;
  if (phase === "jeu") avancer(dt);
  dessiner();
  majBandeau();
  requestAnimationFrame(boucle);
}

// --- Server: score board and build -------------------------------------------

async function chargerScores() {
  const liste = $("scores");
  const etat = $("etat-scores");
  try {
    const r = await fetch("api/scores", { cache: "no-store", headers: { Accept: "application/json" } });
    if (!r.ok) throw new Error("statut " + r.status);
    const scores = await r.json();
    if (!Array.isArray(scores)) throw new Error("réponse inattendue");
    liste.replaceChildren(...scores.slice(0, 10).map((e) => {
      const li = document.createElement("li");
      const points = document.createElement("span");
      li.textContent = String(e.nom);
      points.textContent = String(e.score);
      li.append(points);
      return li;
    }));
    etat.textContent = scores.length ? "" : "Aucun score pour l'instant : à toi d'ouvrir le bal !";
  } catch (e) {
    liste.replaceChildren();
    etat.textContent = INDISPONIBLE;
  }
}

async function envoyerScore(ev) {
  ev.preventDefault();
  const etat = $("etat-envoi");
  const nom = $("nom").value.trim();
  if (!nom) {
    etat.textContent = "Il te faut un nom de marin.";
    return;
  }
  etat.textContent = "Envoi…";
  try {
    const r = await fetch("api/scores", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ nom, score }),
    });
    if (r.status === 201) {
      etat.textContent = "Score inscrit au tableau !";
      $("envoi").hidden = true;
    } else if (r.status === 400) {
      const corps = await r.json().catch(() => ({}));
      etat.textContent = "Score refusé : " + (corps.error || "demande invalide");
    } else {
      throw new Error("statut " + r.status);
    }
  } catch (e) {
    etat.textContent = "Score non inscrit : " + INDISPONIBLE;
  }
  chargerScores();
}

function afficherBuild() {
  fetch("version.json", { cache: "no-store" })
    .then((r) => (r.ok ? r.json() : Promise.reject(new Error("statut " + r.status))))
    .then((v) => {
      if (!v || typeof v.build !== "string") throw new Error("version illisible");
      $("build").textContent = "build " + v.build;
    })
    .catch(() => { $("build").textContent = "build inconnu"; });
}

// --- Start -------------------------------------------------------------------

function position(ev) {
  const r = toile.getBoundingClientRect();
  return { x: ev.clientX - r.left, y: ev.clientY - r.top };
}

window.addEventListener("keydown", (ev) => {
  if (ev.target instanceof HTMLInputElement) return;
  if (ev.key.startsWith("Arrow")) {
    ev.preventDefault();
    touches.add(ev.key);
  } else if ((ev.key === " " || ev.key === "Enter") && phase === "accueil") {
    ev.preventDefault();
    partir();
  }
});
window.addEventListener("keyup", (ev) => touches.delete(ev.key));
window.addEventListener("blur", () => touches.clear());
window.addEventListener("resize", redimensionner);
toile.addEventListener("pointerdown", (ev) => {
  preparerSon();
  if (phase === "jeu") pointeur = position(ev);
});
toile.addEventListener("pointermove", (ev) => { if (pointeur) pointeur = position(ev); });
for (const fin of ["pointerup", "pointerleave", "pointercancel"]) toile.addEventListener(fin, () => { pointeur = null; });
$("partir").addEventListener("click", partir);
$("rejouer").addEventListener("click", partir);
$("envoi").addEventListener("submit", envoyerScore);

fetch("niveaux/mer.json")
  .then((r) => (r.ok ? r.json() : Promise.reject(new Error("statut " + r.status))))
  .then((n) => { niveau = Object.assign(niveau, n); })
  .catch(() => {});

redimensionner();
Object.assign(bateau, { x: largeur * 0.08, y: hauteur * 0.5 });
chargerScores();
afficherBuild();
requestAnimationFrame(boucle);
