// What the two progress events show: byte counts in megabytes, the detail
// line, and the bar (fraction, full, or waiting).
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { avecPage } = require("./harnais.js");

// fr-FR digit grouping as Node's ICU writes it (narrow no-break space).
const G = "\u202f";
const MAJ_LANCEUR = "Mise à jour du launcher…";
const TELECHARGEMENT = "Téléchargement de la nouvelle version…";

function jeu(etape, fichiersFaits = 0, fichiersTotal = 0, octetsFaits = 0, octetsTotal = 0) {
  return { etape, fichiersFaits, fichiersTotal, octetsFaits, octetsTotal };
}

// Each case starts from a bar at 10 % and a non-empty detail, so that waiting
// mode must really clear the width and every step must really clear the detail.
async function apresUnDebut(page) {
  await page.jusquaMajLanceur();
  page.pont.emettre("progression-lanceur", { octets: 1_000_000, total: 10_000_000 });
  assert.equal(page.vue().largeur, "10%");
  assert.notEqual(page.vue().detail, "");
}

// Width in percent as a number (or null when the bar has no width of its own).
function largeur(page) {
  const l = page.vue().largeur;
  if (l === "") return null;
  assert.match(l, /^-?[0-9.e+-]+%$/);
  return Number.parseFloat(l);
}

test("octets en Mo, à la française, avec une décimale", async (t) => {
  const cas = [
    [0, "0,0 Mo"],
    [1_234_567, "1,2 Mo"],
    [1_500_000_000, `1${G}500,0 Mo`],
    [999_999, "1,0 Mo"],
    [42_000, "0,0 Mo"],
    [12_345_678_901, `12${G}345,7 Mo`],
  ];
  for (const [octets, attendu] of cas) {
    await t.test(`${octets} octets`, () =>
      avecPage(async (page) => {
        await page.jusquaMajLanceur();
        page.pont.emettre("progression-lanceur", { octets, total: null });
        assert.equal(page.texte("detail"), attendu);
      }),
    );
  }
});

test("progression-lanceur : octets reçus, total, barre", async (t) => {
  const cas = [
    { nom: "total inconnu", charge: { octets: 1_234_567, total: null }, detail: "1,2 Mo", attente: true, pourcent: null },
    { nom: "total nul", charge: { octets: 2_500_000, total: 0 }, detail: "2,5 Mo", attente: true, pourcent: null },
    { nom: "total absent", charge: { octets: 2_500_000 }, detail: "2,5 Mo", attente: true, pourcent: null },
    { nom: "un quart", charge: { octets: 500_000, total: 2_000_000 }, detail: "0,5 Mo sur 2,0 Mo", attente: false, pourcent: 25 },
    { nom: "rien encore", charge: { octets: 0, total: 2_000_000 }, detail: "0,0 Mo sur 2,0 Mo", attente: false, pourcent: 0 },
    { nom: "complet", charge: { octets: 2_000_000, total: 2_000_000 }, detail: "2,0 Mo sur 2,0 Mo", attente: false, pourcent: 100 },
    { nom: "plus que le total annoncé", charge: { octets: 3_000_000, total: 2_000_000 }, detail: "3,0 Mo sur 2,0 Mo", attente: false, pourcent: 100 },
    {
      nom: "gros fichier",
      charge: { octets: 1_234_567_890, total: 1_500_000_000 },
      detail: `1${G}234,6 Mo sur 1${G}500,0 Mo`,
      attente: false,
      pourcent: (1_234_567_890 / 1_500_000_000) * 100,
    },
  ];
  for (const c of cas) {
    await t.test(c.nom, () =>
      avecPage(async (page) => {
        await apresUnDebut(page);
        page.pont.emettre("progression-lanceur", c.charge);
        const vue = page.vue();
        assert.equal(vue.etat, MAJ_LANCEUR);
        assert.equal(vue.detail, c.detail);
        assert.equal(vue.attente, c.attente);
        if (c.pourcent === null) assert.equal(largeur(page), null);
        else assert.ok(Math.abs(largeur(page) - c.pourcent) < 1e-9, `largeur ${vue.largeur}, attendu ${c.pourcent} %`);
      }),
    );
  }
});

test("progression-jeu pendant le téléchargement : détail et barre", async (t) => {
  const cas = [
    { nom: "en cours", charge: jeu("telechargement", 3, 12, 1_500_000, 6_000_000), detail: "1,5 Mo sur 6,0 Mo \u00b7 3 / 12 fichiers", pourcent: 25 },
    { nom: "début", charge: jeu("telechargement", 0, 1200, 0, 1_500_000_000), detail: `0,0 Mo sur 1${G}500,0 Mo \u00b7 0 / 1200 fichiers`, pourcent: 0 },
    { nom: "aucun fichier", charge: jeu("telechargement", 0, 0, 0, 0), detail: "", pourcent: 100 },
    { nom: "fichiers vides seulement", charge: jeu("telechargement", 1, 2, 0, 0), detail: "0,0 Mo sur 0,0 Mo \u00b7 1 / 2 fichiers", pourcent: 100 },
    { nom: "plus d'octets qu'annoncé", charge: jeu("telechargement", 2, 2, 7_000_000, 6_000_000), detail: "7,0 Mo sur 6,0 Mo \u00b7 2 / 2 fichiers", pourcent: 100 },
    // Counts are unsigned on the wire; only the clamping of the bar matters here.
    { nom: "fraction négative", charge: jeu("telechargement", 0, 2, -5, 6_000_000), detail: undefined, pourcent: 0 },
  ];
  for (const c of cas) {
    await t.test(c.nom, () =>
      avecPage(async (page) => {
        await apresUnDebut(page);
        page.pont.emettre("progression-jeu", c.charge);
        const vue = page.vue();
        assert.equal(vue.etat, TELECHARGEMENT);
        if (c.detail !== undefined) assert.equal(vue.detail, c.detail);
        assert.equal(vue.attente, false);
        assert.ok(Math.abs(largeur(page) - c.pourcent) < 1e-9, `largeur ${vue.largeur}, attendu ${c.pourcent} %`);
      }),
    );
  }
});

test("progression-jeu hors téléchargement : texte de l'étape, détail vide, barre", async (t) => {
  const cas = [
    ["verification", "Vérification de la version du jeu…", null],
    ["attente", "Le jeu est en cours de publication, encore un instant…", null],
    ["comparaison", "Vérification des fichiers du jeu…", null],
    ["installation", "Installation…", null],
    ["pret", "Le jeu est à jour. Bon vent !", 100],
    // Anything else: an ellipsis and a waiting bar, never a stray text.
    ["inconnue", "…", null],
    ["", "…", null],
    ["Pret", "…", null],
    ["constructor", "…", null],
    ["__proto__", "…", null],
    ["toString", "…", null],
    ["<b>pret</b>", "…", null],
    [undefined, "…", null],
  ];
  for (const [etape, texte, pourcent] of cas) {
    await t.test(String(etape), () =>
      avecPage(async (page) => {
        await apresUnDebut(page);
        page.pont.emettre("progression-jeu", jeu(etape));
        const vue = page.vue();
        assert.equal(vue.etat, texte);
        assert.equal(vue.detail, "");
        assert.equal(vue.attente, pourcent === null);
        assert.equal(largeur(page), pourcent);
        assert.equal(page.document.querySelector("#etat *"), null);
      }),
    );
  }
});

test("les événements écrasent l'état quelle que soit leur source", () =>
  avecPage(async (page) => {
    await page.jusquaMajJeu();
    page.pont.emettre("progression-jeu", jeu("telechargement", 1, 4, 1_000_000, 4_000_000));
    assert.equal(page.vue().largeur, "25%");
    page.pont.emettre("progression-lanceur", { octets: 3_000_000, total: null });
    assert.deepEqual(page.vue(), { etat: MAJ_LANCEUR, detail: "3,0 Mo", attente: true, largeur: "", erreur: false, reessayer: false });
    page.pont.emettre("progression-jeu", jeu("pret"));
    assert.deepEqual(page.vue(), { etat: "Le jeu est à jour. Bon vent !", detail: "", attente: false, largeur: "100%", erreur: false, reessayer: false });
  }));
