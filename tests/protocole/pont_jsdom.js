// Runs injected start pages under jsdom, one after the other, and prints as a
// JSON array, for each page, what the bridge script sent and what reached the
// page's console.
//   node pont_jsdom.js <jsdom module> <page file>=<fetch: ok|rejette|leve> ...
'use strict';
const fs = require('fs');
const [, , moduleJsdom, ...pages] = process.argv;
const { JSDOM, VirtualConsole } = require(moduleJsdom);

const texte = (v) => {
  try {
    return typeof v === 'object' ? JSON.stringify(v) : String(v);
  } catch (e) {
    return '<circulaire>';
  }
};

function executer(fichierPage, modeFetch) {
  return new Promise((fini) => {
    const envois = [];
    const consoleErreurs = [];
    const vc = new VirtualConsole();
    vc.on('error', (...args) => consoleErreurs.push(args.map(texte).join(' ')));
    const dom = new JSDOM(fs.readFileSync(fichierPage, 'utf8'), {
      url: 'jeu://localhost/index.html',
      runScripts: 'dangerously',
      virtualConsole: vc,
      beforeParse(window) {
        // jsdom has neither fetch nor a secure-context flag: the web view has both.
        Object.defineProperty(window, 'isSecureContext', { value: true, configurable: true });
        window.fetch = (adresse, init) => {
          envois.push({ adresse: String(adresse), methode: init && init.method, corps: init && init.body });
          if (modeFetch === 'leve') throw new Error('fetch indisponible');
          if (modeFetch === 'rejette') return Promise.reject(new Error('réseau'));
          return Promise.resolve({ ok: true });
        };
      },
    });
    dom.window.addEventListener('load', () => {
      // Lets rejected sends settle: an unhandled one would stop node with an error.
      setTimeout(() => {
        fini({ envois, console: consoleErreurs, titre: dom.window.document.title });
        dom.window.close();
      }, 20);
    });
  });
}

(async () => {
  const rapports = [];
  for (const argument of pages) {
    const egal = argument.lastIndexOf('=');
    rapports.push(await executer(argument.slice(0, egal), argument.slice(egal + 1)));
  }
  process.stdout.write(JSON.stringify(rapports));
})();
