// The page's packaged files and the bundle icons: the formats that the
// packaging and the window rely on, checked from the bytes.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const zlib = require("node:zlib");
const { UI } = require("./harnais.js");

const ICONS = path.resolve(UI, "..", "icons");
const SIGNATURE_PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function entetePng(octets) {
  assert.ok(octets.subarray(0, 8).equals(SIGNATURE_PNG), "signature PNG");
  assert.equal(octets.toString("latin1", 12, 16), "IHDR");
  return {
    largeur: octets.readUInt32BE(16),
    hauteur: octets.readUInt32BE(20),
    profondeur: octets[24],
    couleur: octets[25], // 2: RGB, 6: RGBA
    entrelace: octets[28],
  };
}

// Decodes an 8-bit, non-interlaced RGBA PNG into raw pixels.
function pixelsRgba(octets) {
  const e = entetePng(octets);
  assert.deepEqual([e.profondeur, e.couleur, e.entrelace], [8, 6, 0]);
  const idat = [];
  for (let i = 8; i < octets.length; ) {
    const longueur = octets.readUInt32BE(i);
    if (octets.toString("latin1", i + 4, i + 8) === "IDAT") idat.push(octets.subarray(i + 8, i + 8 + longueur));
    i += 12 + longueur;
  }
  const brut = zlib.inflateSync(Buffer.concat(idat));
  const ligne = e.largeur * 4;
  const sortie = Buffer.alloc(ligne * e.hauteur);
  for (let y = 0; y < e.hauteur; y++) {
    const filtre = brut[y * (ligne + 1)];
    for (let x = 0; x < ligne; x++) {
      const v = brut[y * (ligne + 1) + 1 + x];
      const a = x >= 4 ? sortie[y * ligne + x - 4] : 0;
      const b = y > 0 ? sortie[(y - 1) * ligne + x] : 0;
      const c = x >= 4 && y > 0 ? sortie[(y - 1) * ligne + x - 4] : 0;
      const p = a + b - c;
      const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
      const paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      const predit = [0, a, b, (a + b) >> 1, paeth][filtre];
      assert.notEqual(predit, undefined, `filtre PNG ${filtre}`);
      sortie[y * ligne + x] = (v + predit) & 0xff;
    }
  }
  return sortie;
}

test("icone.png : 192 × 192, RGB sans canal alpha", () => {
  const e = entetePng(fs.readFileSync(path.join(UI, "icone.png")));
  assert.deepEqual([e.largeur, e.hauteur, e.profondeur, e.couleur], [192, 192, 8, 2]);
});

test("polices TrueType de graisse 400 et 800", async (t) => {
  for (const [fichier, graisse] of [["AlegreyaD1-Regular.ttf", 400], ["AlegreyaD1-ExtraBold.ttf", 800]]) {
    await t.test(fichier, () => {
      const octets = fs.readFileSync(path.join(UI, fichier));
      assert.equal(octets.readUInt32BE(0), 0x00010000, "en-tête TrueType");
      const tables = octets.readUInt16BE(4);
      let os2 = -1;
      for (let i = 0; i < tables; i++) {
        const entree = 12 + 16 * i;
        if (octets.toString("latin1", entree, entree + 4) === "OS/2") os2 = octets.readUInt32BE(entree + 8);
      }
      assert.ok(os2 > 0, "table OS/2");
      assert.equal(octets.readUInt16BE(os2 + 4), graisse, "usWeightClass");
    });
  }
});

test("OFL.txt : licence SIL OFL 1.1 avec les lignes de copyright, fins de ligne CRLF", () => {
  const texte = fs.readFileSync(path.join(UI, "OFL.txt"), "latin1");
  assert.doesNotMatch(texte, /[^\r]\n|\r[^\n]|^\n/, "une fin de ligne n'est pas CRLF");
  assert.ok(texte.endsWith("\r\n"));
  assert.match(texte, /^Copyright 2015 Google LLC\. All Rights Reserved\.\r\n/);
  assert.match(texte, /SIL OPEN FONT LICENSE Version 1\.1 - 26 February 2007/);
  for (const titre of ["PREAMBLE", "DEFINITIONS", "PERMISSION & CONDITIONS", "TERMINATION", "DISCLAIMER"]) {
    assert.match(texte, new RegExp(`\\r\\n${titre}\\r\\n`));
  }
});

test("icônes PNG du paquet aux bonnes tailles, avec transparence", async (t) => {
  for (const [fichier, cote] of [["32x32.png", 32], ["128x128.png", 128], ["128x128@2x.png", 256]]) {
    await t.test(fichier, () => {
      const e = entetePng(fs.readFileSync(path.join(ICONS, fichier)));
      assert.deepEqual([e.largeur, e.hauteur, e.profondeur, e.couleur], [cote, cote, 8, 6]);
    });
  }
});

test("32x32.rgba : les 4096 octets décodés de 32x32.png", () => {
  const brut = fs.readFileSync(path.join(ICONS, "32x32.rgba"));
  assert.equal(brut.length, 32 * 32 * 4);
  assert.ok(brut.equals(pixelsRgba(fs.readFileSync(path.join(ICONS, "32x32.png")))), "32x32.rgba ne correspond pas à 32x32.png");
});

test("icon.icns : en-tête, entrées PNG de 16 à 1024 pixels", () => {
  const octets = fs.readFileSync(path.join(ICONS, "icon.icns"));
  assert.equal(octets.toString("latin1", 0, 4), "icns");
  assert.equal(octets.readUInt32BE(4), octets.length, "longueur totale");
  const cotes = { icp4: 16, icp5: 32, ic11: 32, ic12: 64, ic07: 128, ic13: 256, ic08: 256, ic14: 512, ic09: 512, ic10: 1024 };
  const vus = [];
  let i = 8;
  while (i < octets.length) {
    const code = octets.toString("latin1", i, i + 4);
    const longueur = octets.readUInt32BE(i + 4);
    assert.ok(longueur > 8 && i + longueur <= octets.length, `entrée ${code} hors du fichier`);
    const e = entetePng(octets.subarray(i + 8, i + longueur));
    assert.deepEqual([e.largeur, e.hauteur], [cotes[code], cotes[code]], `taille de ${code}`);
    vus.push(code);
    i += longueur;
  }
  assert.equal(i, octets.length);
  for (const code of ["ic07", "ic08", "ic09"]) assert.ok(vus.includes(code), `${code} manque`);
});

test("icon.ico : répertoire d'images de 16 à 256 pixels", () => {
  const octets = fs.readFileSync(path.join(ICONS, "icon.ico"));
  assert.deepEqual([octets.readUInt16LE(0), octets.readUInt16LE(2)], [0, 1], "en-tête ICO");
  const nombre = octets.readUInt16LE(4);
  const cotes = [];
  for (let n = 0; n < nombre; n++) {
    const entree = 6 + 16 * n;
    cotes.push(octets[entree] || 256);
    const [taille, debut] = [octets.readUInt32LE(entree + 8), octets.readUInt32LE(entree + 12)];
    assert.ok(debut + taille <= octets.length, "image hors du fichier");
  }
  assert.deepEqual(cotes.sort((a, b) => a - b), [16, 32, 64, 128, 256]);
});
