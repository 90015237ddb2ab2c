// Loads the launcher page into jsdom with a fake shell bridge, so that the
// tests drive the page exactly as the native side would: they settle each
// command call themselves and fire the progress events.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");

let jsdom;
try {
  jsdom = require("jsdom");
} catch (cause) {
  // A missing jsdom must fail the run, never turn it into a silent skip.
  throw new Error(
    "jsdom est introuvable (tests/page/node_modules manque) : lancer scripts/setup, ou « npm ci » dans tests/page",
    { cause },
  );
}
const { JSDOM, VirtualConsole } = jsdom;

const UI = path.resolve(__dirname, "..", "..", "..", "ui");
const HTML = fs.readFileSync(path.join(UI, "index.html"), "utf8");
const SCRIPT = fs.readFileSync(path.join(UI, "lanceur.js"), "utf8");
const ADRESSE_PAGE = "https://lanceur.localhost/index.html";

// Lets every pending promise reaction of the page run (jsdom shares Node's
// microtask queue, which is drained before each immediate).
async function laisserFiler(tours = 3) {
  for (let i = 0; i < tours; i++) await new Promise((r) => setImmediate(r));
}

// Stands for `window.__LANCEUR__`: records each `invoke` and hands its settling
// to the test; keeps the listeners so the test can emit events.
class FauxPont {
  constructor() {
    this.appels = [];
    this.ecouteurs = new Map();
  }

  invoke(...args) {
    return new Promise((resoudre, rejeter) => {
      this.appels.push({
        nom: args[0],
        args,
        resoudre,
        rejeter,
        // What was listened to when the call left: events must be wired first.
        ecoutes: [...this.ecouteurs.keys()].sort(),
      });
    });
  }

  listen(evenement, gestionnaire) {
    if (!this.ecouteurs.has(evenement)) this.ecouteurs.set(evenement, []);
    this.ecouteurs.get(evenement).push(gestionnaire);
    return Promise.resolve(() => {});
  }

  emettre(evenement, payload) {
    const gestionnaires = this.ecouteurs.get(evenement) ?? [];
    assert.ok(gestionnaires.length > 0, `la page n'écoute pas ${evenement}`);
    for (const g of gestionnaires) g({ payload });
  }

  noms() {
    return this.appels.map((a) => a.nom);
  }

  // The `rang`-th call (from 0) of `nom`, once the page has made it.
  async appel(nom, rang = 0) {
    for (let i = 0; i < 20; i++) {
      const faits = this.appels.filter((a) => a.nom === nom);
      if (faits.length > rang) return faits[rang];
      await laisserFiler(1);
    }
    assert.fail(`la page n'a pas appelé ${nom} (appel n° ${rang + 1}) ; appels : ${this.noms().join(", ") || "aucun"}`);
  }
}

// Opens the page, runs lanceur.js in it, and gives `corps` the page; then
// checks that the script raised nothing and never navigated behind our back.
async function avecPage(corps, options = {}) {
  const console_ = new VirtualConsole();
  const avertissements = [];
  const erreurs = [];
  console_.on("warn", (...args) => avertissements.push(args));
  console_.on("error", (...args) => erreurs.push(args.map(String).join(" ")));
  console_.on("jsdomError", (e) => erreurs.push(String(e.stack || e)));

  const dom = new JSDOM(HTML, { url: ADRESSE_PAGE, runScripts: "outside-only", virtualConsole: console_ });
  const { window } = dom;
  const pont = new FauxPont();
  window.__LANCEUR__ = pont;

  // jsdom cannot navigate, and its Location cannot be patched (its members are
  // unforgeable), so the script runs with `location` bound to this recorder.
  // Any other way of leaving the page ends in jsdom's "not implemented" error,
  // which the check below turns into a failure.
  const navigations = [];
  const adresse = {
    replace(url) {
      navigations.push({ maniere: "replace", url: String(url) });
      if (options.echecNavigation !== undefined) throw options.echecNavigation;
    },
    assign(url) {
      navigations.push({ maniere: "assign", url: String(url) });
    },
    reload() {
      navigations.push({ maniere: "reload" });
    },
    get href() {
      return window.location.href;
    },
    set href(url) {
      navigations.push({ maniere: "href", url: String(url) });
    },
  };
  window.eval(`(function (location) {\n${SCRIPT}\n})`)(adresse);

  const document = window.document;
  const el = (id) => document.getElementById(id);
  const page = {
    window,
    document,
    pont,
    navigations,
    avertissements,
    texte: (id) => el(id).textContent,
    // The visible state in one comparable record.
    vue() {
      const rempli = el("barre").firstElementChild;
      return {
        etat: el("etat").textContent,
        detail: el("detail").textContent,
        attente: el("barre").classList.contains("attente"),
        largeur: rempli.style.width,
        erreur: document.body.classList.contains("erreur"),
        reessayer: !el("reessayer").hidden,
      };
    },
    // Gets the page to the point where `maj_lanceur` is pending.
    async jusquaMajLanceur(infos = INFOS) {
      (await pont.appel("infos")).resoudre(infos);
      return pont.appel("maj_lanceur");
    },
    // Gets the page to the point where `maj_jeu` is pending.
    async jusquaMajJeu(infos = INFOS) {
      (await page.jusquaMajLanceur(infos)).resoudre(null);
      return pont.appel("maj_jeu");
    },
  };

  try {
    await corps(page);
    await laisserFiler();
    assert.deepEqual(erreurs, [], "la page a signalé des erreurs");
  } finally {
    window.close();
  }
}

const INFOS = Object.freeze({
  versionLanceur: "0.1.0",
  serveur: "https://jeu.longsillage.fr/v2/",
  urlJeu: "jeu://localhost/index.html",
});

module.exports = { avecPage, laisserFiler, INFOS, HTML, SCRIPT, UI, JSDOM };
