// The launcher page as written: its elements in order, its initial texts and
// the declarations of its style sheet that carry the look.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { JSDOM, HTML, SCRIPT, UI } = require("./harnais.js");

// Parsed only: the script does not run here.
const { document } = new JSDOM(HTML).window;

test("en-tête : langue, encodage, fenêtre, titre", () => {
  assert.equal(document.documentElement.lang, "fr");
  assert.equal(document.querySelector("meta[charset]")?.getAttribute("charset").toLowerCase(), "utf-8");
  assert.equal(document.querySelector('meta[name="viewport"]')?.content.replace(/\s+/g, ""), "width=device-width,initial-scale=1");
  assert.equal(document.title, "Le Long Sillage");
});

test("éléments dans l'ordre, avec leurs identifiants et textes initiaux", () => {
  const main = document.querySelector("body > main");
  assert.ok(main, "un bloc principal");
  const vus = [...main.children].map((e) => ({
    balise: e.localName,
    id: e.id,
    classes: e.className,
    texte: e.textContent,
    cache: e.hidden,
  }));
  assert.deepEqual(vus, [
    { balise: "img", id: "", classes: "", texte: "", cache: false },
    { balise: "h1", id: "", classes: "", texte: "Le Long Sillage", cache: false },
    { balise: "p", id: "etat", classes: "", texte: "Préparation…", cache: false },
    { balise: "div", id: "barre", classes: "barre attente", texte: "", cache: false },
    { balise: "p", id: "detail", classes: "", texte: "", cache: false },
    { balise: "button", id: "reessayer", classes: "", texte: "Réessayer", cache: true },
  ]);

  const img = main.querySelector("img");
  assert.equal(img.getAttribute("src"), "icone.png");
  assert.equal(img.getAttribute("alt"), "", "texte alternatif vide mais présent");

  const rempli = document.getElementById("barre").children;
  assert.equal(rempli.length, 1);
  assert.equal(rempli[0].localName, "span", "la partie remplie est un élément en ligne");

  const pied = document.getElementById("version");
  assert.equal(pied.localName, "footer");
  assert.equal(pied.textContent, "");
  assert.equal(pied.closest("main"), null, "le pied de page est hors du bloc principal");

  const dernier = document.body.lastElementChild;
  assert.equal(dernier.localName, "script");
  assert.equal(dernier.getAttribute("src"), "lanceur.js");
  assert.deepEqual([...document.body.children].map((e) => e.localName), ["main", "footer", "script"]);
});

test("les points de suspension sont le caractère …", () => {
  for (const [nom, texte] of [["index.html", HTML], ["lanceur.js", SCRIPT]]) {
    assert.doesNotMatch(texte, /\.\.\./, `${nom} écrit « ... » au lieu de « … »`);
  }
  assert.match(SCRIPT, /\u2026/);
});

test("le script ne parle au natif que par le pont et n'écrit jamais de balisage", () => {
  for (const interdit of ["innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "fetch(", "XMLHttpRequest", "messageHandlers"]) {
    assert.ok(!SCRIPT.includes(interdit), `lanceur.js utilise ${interdit}`);
  }
  assert.match(SCRIPT, /window\.__LANCEUR__/);
});

// Declarations of the page's one style sheet, by selector.
function declarations() {
  const parSelecteur = new Map();
  const polices = [];
  const animations = new Map();
  for (const regle of document.styleSheets[0].cssRules) {
    if (regle.constructor.name === "CSSFontFaceRule") {
      polices.push({
        famille: regle.style.getPropertyValue("font-family").replace(/"/g, ""),
        graisse: regle.style.getPropertyValue("font-weight"),
        src: regle.style.getPropertyValue("src"),
      });
    } else if (regle.constructor.name === "CSSKeyframesRule") {
      animations.set(regle.name, regle.cssText);
    } else if (regle.selectorText !== undefined) {
      const d = parSelecteur.get(regle.selectorText) ?? {};
      for (let i = 0; i < regle.style.length; i++) {
        const nom = regle.style[i];
        d[nom] = regle.style.getPropertyValue(nom) + (regle.style.getPropertyPriority(nom) ? " !important" : "");
      }
      parSelecteur.set(regle.selectorText, d);
    }
  }
  return { parSelecteur, polices, animations };
}

test("polices AlegreyaD1 400 et 800, présentes dans ui/", () => {
  const { polices, parSelecteur } = declarations();
  assert.deepEqual(
    polices.map(({ famille, graisse }) => [famille, graisse]),
    [["AlegreyaD1", "400"], ["AlegreyaD1", "800"]],
  );
  assert.match(polices[0].src, /url\("?AlegreyaD1-Regular\.ttf"?\)/);
  assert.match(polices[1].src, /url\("?AlegreyaD1-ExtraBold\.ttf"?\)/);
  for (const fichier of ["AlegreyaD1-Regular.ttf", "AlegreyaD1-ExtraBold.ttf", "icone.png"]) {
    assert.ok(fs.existsSync(path.join(UI, fichier)), `ui/${fichier} manque`);
  }
  assert.equal(parSelecteur.get("body")["font-family"], '"AlegreyaD1", Georgia, serif');
});

test("feuille de style : couleurs, tailles, barre, bouton, erreur, pied de page", async (t) => {
  const { parSelecteur, animations } = declarations();
  const attendu = [
    [":root", "--fond", "#241c16"],
    [":root", "--fond2", "#3b2c20"],
    [":root", "--encre", "#f3e4d2"],
    [":root", "--doux", "#c9b49b"],
    [":root", "--or", "#e8b45a"],
    [":root", "--mal", "#ff8f7a"],
    ["*, *::before, *::after", "box-sizing", "border-box"],
    ["html, body", "height", "100%"],
    ["html, body", "margin", "0"],
    ["body", "display", "grid"],
    ["body", "color", "var(--encre)"],
    ["body", "user-select", "none"],
    ["body", "cursor", "default"],
    ["main", "width", "min(560px, 100vw - 32px)"],
    ["main", "text-align", "center"],
    ["main img", "width", "112px"],
    ["main img", "height", "112px"],
    ["main img", "border-radius", "24px"],
    ["main img", "box-shadow", "0 10px 30px rgba(0, 0, 0, 0.45)"],
    ["h1", "margin", "18px 0 4px"],
    ["h1", "font-weight", "800"],
    ["h1", "font-size", "40px"],
    ["h1", "letter-spacing", "0.02em"],
    ["#etat", "margin", "18px 0 10px"],
    ["#etat", "font-size", "20px"],
    ["#etat", "min-height", "1.4em"],
    ["#detail", "margin", "0"],
    ["#detail", "color", "var(--doux)"],
    ["#detail", "font-size", "15px"],
    ["#detail", "min-height", "1.3em"],
    ["#detail", "font-variant-numeric", "tabular-nums"],
    [".barre", "height", "12px"],
    [".barre", "margin-top", "14px"],
    [".barre", "border-radius", "99px"],
    [".barre", "background", "rgba(255, 255, 255, 0.08)"],
    [".barre", "overflow", "hidden"],
    [".barre > span", "width", "0"],
    [".barre > span", "height", "100%"],
    [".barre > span", "border-radius", "99px"],
    [".barre > span", "background", "linear-gradient(90deg, #c9873a, var(--or))"],
    [".barre > span", "transition", "width 0.2s"],
    [".barre.attente > span", "width", "35%"],
    [".barre.attente > span", "animation", "va-et-vient 1.2s ease-in-out infinite alternate"],
    ["button", "margin-top", "22px"],
    ["button", "padding", "10px 26px"],
    ["button", "border-radius", "12px"],
    ["button", "background", "var(--or)"],
    ["button", "color", "#2a1d10"],
    ["button", "font-weight", "800"],
    ["button", "font-size", "18px"],
    ["button", "cursor", "pointer"],
    ["button", "box-shadow", "0 4px 0 #a8742c"],
    ["button:active", "transform", "translateY(2px)"],
    ["button:active", "box-shadow", "0 2px 0 #a8742c"],
    ["body.erreur #etat", "color", "var(--mal)"],
    ["[hidden]", "display", "none !important"],
    ["footer", "position", "fixed"],
    ["footer", "right", "14px"],
    ["footer", "bottom", "10px"],
    ["footer", "color", "rgba(243, 228, 210, 0.35)"],
    ["footer", "font-size", "12px"],
  ];
  for (const [selecteur, propriete, valeur] of attendu) {
    await t.test(`${selecteur} { ${propriete} }`, () => {
      assert.equal(parSelecteur.get(selecteur)?.[propriete], valeur);
    });
  }
  await t.test("fond en dégradé radial depuis le haut", () => {
    assert.match(parSelecteur.get("body").background, /radial-gradient\(120% 90% at 50% 0%, var\(--fond2\) 0%, var\(--fond\) 70%\)/);
  });
  await t.test("va-et-vient de 0 à 65 %", () => {
    const images = animations.get("va-et-vient") ?? "";
    assert.match(images, /from\s*\{\s*margin-left:\s*0;?\s*\}/);
    assert.match(images, /to\s*\{\s*margin-left:\s*65%;?\s*\}/);
  });
});
