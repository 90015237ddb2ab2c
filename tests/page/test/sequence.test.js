// The start sequence of the launcher page: order of the commands, the
// launcher update that may fail, the failures that stop the game update, the
// retry.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { avecPage, laisserFiler, INFOS } = require("./harnais.js");

const IMPOSSIBLE = "Impossible de joindre le serveur du jeu.";
const ECHEC = "La mise à jour du jeu a échoué.";
const CONSEIL = "Vérifie ta connexion à Internet, puis réessaie. (";
const RECHERCHE = "Recherche d'une mise à jour du launcher…";

test("infos, maj_lanceur puis maj_jeu, chacun attendu, puis l'adresse est remplacée par urlJeu", () =>
  avecPage(async (page) => {
    const { pont } = page;
    assert.deepEqual(page.vue(), {
      etat: "Préparation…",
      detail: "",
      attente: true,
      largeur: "",
      erreur: false,
      reessayer: false,
    });
    assert.equal(page.texte("version"), "");

    const infos = await pont.appel("infos");
    assert.deepEqual(infos.args, ["infos"]);
    assert.deepEqual(infos.ecoutes, ["progression-jeu", "progression-lanceur"], "événements écoutés avant la séquence");
    await laisserFiler();
    assert.deepEqual(pont.noms(), ["infos"]);
    assert.equal(page.texte("etat"), "Préparation…");

    infos.resoudre(INFOS);
    const majLanceur = await pont.appel("maj_lanceur");
    assert.deepEqual(majLanceur.args, ["maj_lanceur"]);
    await laisserFiler();
    assert.deepEqual(pont.noms(), ["infos", "maj_lanceur"]);
    assert.equal(page.texte("version"), "launcher 0.1.0");
    assert.deepEqual(page.vue(), { etat: RECHERCHE, detail: "", attente: true, largeur: "", erreur: false, reessayer: false });

    majLanceur.resoudre(null);
    const majJeu = await pont.appel("maj_jeu");
    assert.deepEqual(majJeu.args, ["maj_jeu"]);
    await laisserFiler();
    assert.deepEqual(page.navigations, [], "pas de navigation avant la fin de maj_jeu");

    majJeu.resoudre("b7");
    await laisserFiler();
    assert.deepEqual(page.navigations, [{ maniere: "replace", url: "jeu://localhost/index.html" }]);
    assert.deepEqual(pont.noms(), ["infos", "maj_lanceur", "maj_jeu"]);
    assert.equal(page.vue().erreur, false);
    assert.deepEqual(page.avertissements, []);
  }));

test("l'adresse du jeu est celle donnée par infos", () =>
  avecPage(async (page) => {
    (await page.jusquaMajJeu({ ...INFOS, urlJeu: "jeu://localhost/index.html?essai=2" })).resoudre("b8");
    await laisserFiler();
    assert.deepEqual(page.navigations, [{ maniere: "replace", url: "jeu://localhost/index.html?essai=2" }]);
  }));

test("un échec de maj_lanceur n'est qu'un avertissement : la mise à jour du jeu a lieu", async (t) => {
  for (const raison of ["flux de mise à jour illisible", "serveur injoignable (flux)", undefined]) {
    await t.test(String(raison), () =>
      avecPage(async (page) => {
        (await page.jusquaMajLanceur()).rejeter(raison);
        const majJeu = await page.pont.appel("maj_jeu");
        assert.deepEqual(page.avertissements, [["mise à jour du launcher impossible :", raison]]);
        assert.deepEqual(page.vue(), { etat: RECHERCHE, detail: "", attente: true, largeur: "", erreur: false, reessayer: false });
        majJeu.resoudre("b7");
        await laisserFiler();
        assert.deepEqual(page.navigations, [{ maniere: "replace", url: INFOS.urlJeu }]);
      }),
    );
  }
});

test("un échec de maj_jeu montre le texte d'erreur, le détail et le bouton", async (t) => {
  const long = "é".repeat(100) + "x".repeat(100);
  // 159 units, then an emoji (two UTF-16 units) straddling the cut.
  const coupeDansUnEmoji = "a".repeat(159) + "😀" + "fin";
  const cas = [
    { nom: "injoignable", raison: { genre: "injoignable", texte: "serveur injoignable (délai dépassé)" }, etat: IMPOSSIBLE, entre: "serveur injoignable (délai dépassé)" },
    { nom: "injoignable, texte quelconque", raison: { genre: "injoignable", texte: "délai dépassé" }, etat: IMPOSSIBLE, entre: "délai dépassé" },
    { nom: "le mot sans le genre", raison: { genre: "autre", texte: "serveur injoignable" }, etat: ECHEC, entre: "serveur injoignable" },
    { nom: "texte nu", raison: "serveur injoignable (délai dépassé)", etat: ECHEC, entre: "serveur injoignable (délai dépassé)" },
    { nom: "genre inconnu", raison: { genre: "constructor", texte: "x" }, etat: ECHEC, entre: "x" },
    { nom: "objet sans texte", raison: { genre: "injoignable" }, etat: ECHEC, entre: "[object Object]" },
    { nom: "autre échec", raison: { genre: "autre", texte: "somme de contrôle incorrecte pour a/b.js" }, etat: ECHEC, entre: "somme de contrôle incorrecte pour a/b.js" },
    { nom: "rejet sans valeur", raison: undefined, etat: ECHEC, entre: "" },
    { nom: "rejet null", raison: null, etat: ECHEC, entre: "" },
    { nom: "texte vide", raison: { genre: "autre", texte: "" }, etat: ECHEC, entre: "" },
    { nom: "coupé à 160", raison: { genre: "autre", texte: long }, etat: ECHEC, entre: long.slice(0, 160) },
    { nom: "coupé en unités UTF-16", raison: { genre: "autre", texte: coupeDansUnEmoji }, etat: ECHEC, entre: "a".repeat(159) + "\ud83d" },
    { nom: "balises affichées telles quelles", raison: { genre: "injoignable", texte: "<b>gras</b> & <i>x</i>" }, etat: IMPOSSIBLE, entre: "<b>gras</b> & <i>x</i>" },
  ];
  for (const c of cas) {
    await t.test(c.nom, () =>
      avecPage(async (page) => {
        (await page.jusquaMajJeu()).rejeter(c.raison);
        await laisserFiler();
        assert.deepEqual(page.vue(), {
          etat: c.etat,
          detail: CONSEIL + c.entre + ")",
          attente: false,
          largeur: "0%",
          erreur: true,
          reessayer: true,
        });
        assert.equal(page.document.querySelector("#detail *, #etat *"), null, "aucun élément créé par le texte");
        assert.deepEqual(page.navigations, []);
      }),
    );
  }
});

test("les échecs d'infos et de la navigation passent aussi par l'erreur", async (t) => {
  await t.test("infos", () =>
    avecPage(async (page) => {
      (await page.pont.appel("infos")).rejeter("state not managed (infos)");
      await laisserFiler();
      assert.deepEqual(page.pont.noms(), ["infos"], "ni maj_lanceur ni maj_jeu après un échec d'infos");
      assert.equal(page.texte("version"), "");
      assert.deepEqual(page.vue(), {
        etat: ECHEC,
        detail: CONSEIL + "state not managed (infos))",
        attente: false,
        largeur: "0%",
        erreur: true,
        reessayer: true,
      });
    }));

  await t.test("navigation", () =>
    avecPage(
      async (page) => {
        (await page.jusquaMajJeu()).resoudre("b7");
        await laisserFiler();
        assert.equal(page.navigations.length, 1);
        assert.deepEqual(page.vue(), {
          etat: ECHEC,
          detail: CONSEIL + "Error: navigation refusée)",
          attente: false,
          largeur: "0%",
          erreur: true,
          reessayer: true,
        });
      },
      { echecNavigation: new Error("navigation refusée") },
    ));
});

test("réessayer cache le bouton, garde le texte d'erreur jusqu'à la suite et rejoue toute la séquence", () =>
  avecPage(async (page) => {
    const { pont } = page;
    (await page.jusquaMajJeu()).rejeter({ genre: "injoignable", texte: "serveur injoignable (délai dépassé)" });
    await laisserFiler();
    const enErreur = page.vue();
    assert.equal(enErreur.reessayer, true);

    page.document.getElementById("reessayer").click();
    const infos = await pont.appel("infos", 1);
    await laisserFiler();
    assert.deepEqual(page.vue(), {
      etat: IMPOSSIBLE,
      detail: enErreur.detail,
      attente: true,
      largeur: "",
      erreur: false,
      reessayer: false,
    });
    assert.deepEqual(pont.noms(), ["infos", "maj_lanceur", "maj_jeu", "infos"]);

    infos.resoudre({ ...INFOS, versionLanceur: "0.1.1", urlJeu: "jeu://localhost/index.html?reprise" });
    const majLanceur = await pont.appel("maj_lanceur", 1);
    assert.equal(page.texte("etat"), RECHERCHE);
    assert.equal(page.texte("version"), "launcher 0.1.1");
    majLanceur.resoudre(null);
    (await pont.appel("maj_jeu", 1)).resoudre("b8");
    await laisserFiler();
    assert.deepEqual(pont.noms(), ["infos", "maj_lanceur", "maj_jeu", "infos", "maj_lanceur", "maj_jeu"]);
    assert.deepEqual(page.navigations, [{ maniere: "replace", url: "jeu://localhost/index.html?reprise" }]);
    for (const [evenement, gestionnaires] of pont.ecouteurs) {
      assert.equal(gestionnaires.length, 1, `${evenement} écouté une seule fois`);
    }
  }));

test("avant le premier événement d'une reprise, la barre attend et le texte reste", () =>
  avecPage(async (page) => {
    (await page.pont.appel("infos")).rejeter("refusé");
    await laisserFiler();
    page.document.getElementById("reessayer").click();
    await page.pont.appel("infos", 1);
    assert.equal(page.texte("etat"), ECHEC);
    page.pont.emettre("progression-jeu", { etape: "verification", fichiersFaits: 0, fichiersTotal: 0, octetsFaits: 0, octetsTotal: 0 });
    assert.deepEqual(page.vue(), {
      etat: "Vérification de la version du jeu…",
      detail: "",
      attente: true,
      largeur: "",
      erreur: false,
      reessayer: false,
    });
  }));
