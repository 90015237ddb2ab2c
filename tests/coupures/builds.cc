#include "coupures/builds.h"

#include <format>
#include <random>

namespace ls::coupures {
namespace {

// Random bytes: nothing compresses, so the transfer sizes are the real ones.
std::string octets(std::mt19937_64& alea, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    uint64_t v = alea();
    for (size_t j = 0; j < 8 && i + j < n; ++j) s[i + j] = static_cast<char>(v >> (8 * j));
  }
  return s;
}

std::string texte(std::mt19937_64& alea, std::string_view debut, size_t n) {
  std::string s(debut);
  static constexpr char kLettres[] = "abcdefghijklmnopqrstuvwxyz        \n";
  while (s.size() < n) s.push_back(kLettres[alea() % (sizeof kLettres - 1)]);
  return s;
}

}  // namespace

std::set<std::string> dossiers_de(const Build& build) {
  std::set<std::string> dossiers;
  for (const auto& [chemin, contenu] : build.fichiers) {
    for (size_t i = chemin.find('/'); i != std::string::npos; i = chemin.find('/', i + 1)) {
      dossiers.insert(chemin.substr(0, i));
    }
  }
  return dossiers;
}

PaireBuilds builds_d_essai(size_t taille_gros, size_t petits, uint64_t graine) {
  std::mt19937_64 alea(graine);
  PaireBuilds p;
  p.a.id = "b41";
  p.b.id = "b42";
  auto& a = p.a.fichiers;
  auto& b = p.b.fichiers;

  // Changed, same size then another size.
  a["index.html"] = texte(alea, "<!doctype html><title>b41</title>", 2000);
  b["index.html"] = texte(alea, "<!doctype html><title>b42</title>", 2000);
  a["jeu.js"] = texte(alea, "// b41\n", 30'000);
  b["jeu.js"] = texte(alea, "// b42\n", 45'000);
  // Unchanged.
  a["style.css"] = b["style.css"] = texte(alea, "body{}", 3000);
  a["images/fanal.png"] = b["images/fanal.png"] = octets(alea, 20'000);
  // Removed from one directory that stays, and with the directory that held only it.
  a["images/ancienne.png"] = octets(alea, 15'000);
  a["vieux/seul.txt"] = texte(alea, "seul", 500);
  // Added, in a new directory several levels deep, with a name to encode.
  b["nouveau/dossier/profond/carte été+1.json"] = texte(alea, "{}", 800);
  b["ajout.txt"] = texte(alea, "ajout", 300);
  // A file turned into a directory, and a directory turned into a file.
  a["niveaux/carte"] = texte(alea, "carte", 4000);
  b["niveaux/carte/nord.json"] = texte(alea, "nord", 1000);
  b["niveaux/carte/sud.json"] = texte(alea, "sud", 1200);
  a["sons/ambiance/mer.ogg"] = octets(alea, 60'000);
  a["sons/ambiance/vent.ogg"] = octets(alea, 50'000);
  b["sons/ambiance"] = octets(alea, 70'000);
  // Stored and hashed as sent, whatever encoding the server claims.
  a["donnees/pack.gz"] = octets(alea, 40'000);
  b["donnees/pack.gz"] = octets(alea, 40'000);
  // The large file: its download is most of the run.
  a["donnees/monde.pak"] = octets(alea, taille_gros);
  b["donnees/monde.pak"] = octets(alea, taille_gros);
  for (size_t i = 0; i < petits; ++i) {
    auto nom = std::format("textes/t{:03}.json", i);
    a[nom] = texte(alea, "{\"b41\":", 200 + i % 300);
    b[nom] = texte(alea, "{\"b42\":", 200 + (i * 7) % 300);
  }
  return p;
}

namespace {

// A shell script that reports its version, then a comment as long as a real executable.
std::string executable(std::mt19937_64& alea, const std::string& version, size_t taille) {
  std::string s = std::format("#!/bin/sh\necho 'lanceur {}'\nexit 0\n", version);
  static constexpr char kHex[] = "0123456789abcdef";
  while (s.size() < taille) {
    s += "# ";
    for (int i = 0; i < 77; ++i) s.push_back(kHex[alea() % 16]);
    s += "\n";
  }
  s.resize(taille);
  return s;
}

}  // namespace

PaireLanceurs lanceurs_d_essai(uint64_t graine) {
  std::mt19937_64 alea(graine);
  PaireLanceurs p;
  p.ancien.version = "0.1.0";
  p.nouveau.version = "0.2.0";
  auto& a = p.ancien.fichiers;
  auto& n = p.nouveau.fichiers;
  a[kExecutable] = {executable(alea, p.ancien.version, 2 << 20), 0755};
  n[kExecutable] = {executable(alea, p.nouveau.version, 5 << 19), 0755};
  a["LISEZMOI"] = {texte(alea, "0.1.0", 1000)};
  n["LISEZMOI"] = {texte(alea, "0.2.0", 1300)};
  // Both are the launcher's own installation, as the release archive makes it.
  a[".lanceur-long-sillage"] = {""};
  n[".lanceur-long-sillage"] = {""};
  a["lib/libancien.so"] = {octets(alea, 1 << 19), 0755};
  n["lib/libnouveau.so"] = {octets(alea, 1 << 19), 0755};
  for (int i = 0; i < 60; ++i) {
    auto nom = std::format("donnees/d{:03}", i);
    a[nom] = {octets(alea, 8000)};
    n[nom] = {octets(alea, 8000 + i)};
  }
  return p;
}

}  // namespace ls::coupures
