// The sample game's server calls under jsdom, with a scripted fetch: relative
// addresses only (inside the launcher they go through its relay), the score
// board shown or "tableau des scores indisponible", a score posted as JSON,
// and the build shown.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { after, test } = require("node:test");

let jsdom;
try {
  // jsdom is installed once for the page tests (scripts/setup).
  jsdom = require(path.resolve(__dirname, "..", "page", "node_modules", "jsdom"));
} catch (cause) {
  throw new Error("jsdom est introuvable (tests/page/node_modules manque) : lancer scripts/setup", { cause });
}
const { JSDOM, VirtualConsole } = jsdom;

const JEU = path.resolve(__dirname, "..", "..", "demo", "jeu");
const HTML = fs.readFileSync(path.join(JEU, "index.html"), "utf8").replace('<script src="jeu.js"></script>', "");
const SCRIPT = fs.readFileSync(path.join(JEU, "jeu.js"), "utf8");

async function laisserFiler(tours = 5) {
  for (let i = 0; i < tours; i++) await new Promise((r) => setImmediate(r));
}

function reponse(statut, corps) {
  const texte = typeof corps === "string" ? corps : JSON.stringify(corps);
  return {
    ok: statut >= 200 && statut < 300,
    status: statut,
    json: async () => JSON.parse(texte),
    arrayBuffer: async () => new ArrayBuffer(8),
  };
}

// Every window is closed at the end, failed tests included: its animation
// loop would keep the run alive.
const fenetres = [];
after(() => fenetres.forEach((w) => w.close()));

// `routes(url, options)` gives a response, or throws to stand for a network failure.
function ouvrir(routes) {
  const erreurs = [];
  const console = new VirtualConsole();
  console.on("jsdomError", (e) => erreurs.push(e.message));
  const dom = new JSDOM(HTML, { url: "jeu://localhost/index.html", runScripts: "outside-only", pretendToBeVisual: true, virtualConsole: console });
  const w = dom.window;
  fenetres.push(w);
  const appels = [];
  w.fetch = (url, options = {}) => {
    appels.push({ url, options });
    try {
      return Promise.resolve(routes(url, options));
    } catch (e) {
      return Promise.reject(new w.TypeError("Load failed"));
    }
  };
  // jsdom draws nothing: every context method is a no-op.
  const contexte = new Proxy({}, { get: (cible, nom) => (nom in cible ? cible[nom] : () => {}), set: (cible, nom, v) => ((cible[nom] = v), true) });
  w.HTMLCanvasElement.prototype.getContext = () => contexte;
  w.eval(SCRIPT);
  const $ = (id) => w.document.getElementById(id);
  return { dom, w, $, appels, erreurs };
}

function serveur({ scores = () => [], build = "demo-7", post = () => reponse(201, {}) } = {}) {
  return (url, options) => {
    if (url === "version.json") return reponse(200, { build });
    if (url === "niveaux/mer.json") return reponse(200, { duree: 30 });
    if (url === "api/scores" && (options.method || "GET") === "GET") return reponse(200, scores());
    if (url === "api/scores" && options.method === "POST") return post(options);
    return reponse(404, "introuvable");
  };
}

async function inscrire(jeu, nom) {
  jeu.$("nom").value = nom;
  jeu.$("envoi").dispatchEvent(new jeu.w.Event("submit", { cancelable: true }));
  await laisserFiler();
}

test("shows the board and the build, with relative addresses only", async () => {
  const jeu = ouvrir(serveur({ scores: () => [{ nom: "<b>Anne</b>", score: 120 }, { nom: "Éloïse", score: 90 }] }));
  await laisserFiler();
  const lignes = [...jeu.$("scores").querySelectorAll("li")];
  assert.deepEqual(lignes.map((li) => li.textContent), ["<b>Anne</b>120", "Éloïse90"]);
  assert.equal(jeu.$("scores").querySelector("b"), null, "a name is text, never markup");
  assert.equal(jeu.$("etat-scores").textContent, "");
  assert.equal(jeu.$("build").textContent, "build demo-7");
  assert.deepEqual(jeu.appels.map((a) => a.url).sort(), ["api/scores", "niveaux/mer.json", "version.json"]);
  assert.deepEqual(jeu.erreurs, []);
});

test("an unreachable or failing score board says so and the game still starts", async () => {
  const pannes = {
    "network failure": () => { throw new Error("réseau"); },
    "relay 503 reseau": () => reponse(503, { error: "reseau" }),
    "not JSON": () => reponse(200, "<html>"),
    "not an array": () => reponse(200, { scores: [] }),
  };
  for (const [cas, panne] of Object.entries(pannes)) {
    const jeu = ouvrir((url, options) => (url.startsWith("api/") || url === "version.json" ? panne() : serveur()(url, options)));
    await laisserFiler();
    assert.equal(jeu.$("etat-scores").textContent, "tableau des scores indisponible", cas);
    assert.equal(jeu.$("scores").children.length, 0, cas);
    assert.equal(jeu.$("build").textContent, "build inconnu", cas);
    jeu.$("partir").click();
    assert.equal(jeu.$("accueil").hidden, true, cas);
    assert.deepEqual(jeu.erreurs, [], cas);
    }
});

test("posts the score as JSON and reloads the board", async () => {
  let tableau = [];
  const jeu = ouvrir(serveur({
    scores: () => tableau,
    post: (options) => {
      tableau = [JSON.parse(options.body)];
      return reponse(201, tableau[0]);
    },
  }));
  await laisserFiler();
  await inscrire(jeu, "  Yann  ");
  const envoi = jeu.appels.find((a) => a.options.method === "POST");
  assert.equal(envoi.url, "api/scores");
  assert.equal(envoi.options.headers["Content-Type"], "application/json");
  assert.deepEqual(JSON.parse(envoi.options.body), { nom: "Yann", score: 0 });
  assert.equal(jeu.$("etat-envoi").textContent, "Score inscrit au tableau !");
  assert.equal(jeu.$("envoi").hidden, true);
  assert.equal(jeu.$("scores").textContent, "Yann0");
});

test("a refused or lost score tells why", async () => {
  const cas = [
    ["refused by the server", () => reponse(400, { error: "nom invalide : de 1 à 24 caractères visibles" }),
      "Score refusé : nom invalide : de 1 à 24 caractères visibles"],
    ["network failure", () => { throw new Error("réseau"); }, "Score non inscrit : tableau des scores indisponible"],
    ["relay 503 reseau", () => reponse(503, { error: "reseau" }), "Score non inscrit : tableau des scores indisponible"],
  ];
  for (const [nom, post, attendu] of cas) {
    const jeu = ouvrir(serveur({ post }));
    await laisserFiler();
    await inscrire(jeu, "Yann");
    assert.equal(jeu.$("etat-envoi").textContent, attendu, nom);
    assert.equal(jeu.$("envoi").hidden, false, nom);
    }
  const vide = ouvrir(serveur());
  await laisserFiler();
  await inscrire(vide, "   ");
  assert.equal(vide.$("etat-envoi").textContent, "Il te faut un nom de marin.");
  assert.equal(vide.appels.filter((a) => a.options.method === "POST").length, 0);
});
