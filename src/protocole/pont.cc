#include "protocole/pont.h"

#include <cstdlib>
#include <format>

#include "protocole/reponses.h"
#include "socle/encodage.h"
#include "socle/journal.h"

namespace ls::protocole {

namespace {

// Runs before every other script of the page so that it sees their errors.
// Sending must never disturb the game: every failure is swallowed, and the
// request's own rejection is caught so that a failing send cannot come back
// as an "unhandledrejection" and loop.
constexpr std::string_view kScriptPont =
    "<script>(function(){"
    "var envoyer=function(){"
    "try{"
    "var morceaux=[];"
    "for(var i=0;i<arguments.length;i++){"
    "var v=arguments[i];"
    "morceaux.push(v&&v.stack?String(v.stack):typeof v===\"object\"?JSON.stringify(v):String(v));"
    "}"
    "fetch(\"__journal\",{method:\"POST\",body:morceaux.join(\" \")}).catch(function(){});"
    "}catch(e){}"
    "};"
    "window.addEventListener(\"error\",function(e){"
    "envoyer(\"ERREUR\",e.message,e.filename+\":\"+e.lineno);"
    "});"
    "window.addEventListener(\"unhandledrejection\",function(e){"
    "envoyer(\"PROMESSE\",e.reason);"
    "});"
    "var erreurConsole=console.error.bind(console);"
    "console.error=function(){"
    "envoyer.apply(null,[\"console.error\"].concat(Array.prototype.slice.call(arguments)));"
    "return erreurConsole.apply(null,arguments);"
    "};"
    "window.addEventListener(\"load\",function(){"
    "envoyer(\"chargé\",location.href,\"secure=\"+window.isSecureContext,window.innerWidth+\"x\"+window.innerHeight);"
    "});"
    "})();</script>";

// Read at every injection so that a developer can change it between two
// loads of the game without restarting the launcher.
std::string script_supplementaire() {
  const char* valeur = std::getenv("LS_DIAG_JS");
  if (!valeur || !encodage::utf8_valide(valeur)) return {};
  return std::format("<script>{}</script>", valeur);
}

}  // namespace

std::string_view script_pont() { return kScriptPont; }

std::string injecter_pont(std::string_view page) {
  std::string texte = encodage::utf8_lossy(page);
  constexpr std::string_view kTete = "<head>";
  size_t position = texte.find(kTete);
  if (position == std::string::npos) return texte;
  std::string insertion = std::format("{}{}{}", kTete, kScriptPont, script_supplementaire());
  texte.replace(position, kTete.size(), insertion);
  return texte;
}

ReponseJeu journal_jeu(std::string_view corps) {
  journal::ecrire(std::format("[jeu] {}\n", encodage::utf8_lossy(corps)));
  return reponse_simple(204, "text/plain", "");
}

}  // namespace ls::protocole
