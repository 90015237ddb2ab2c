/*
 * Turns a posted body into a checked score and keeps a short ranking, best first. Checks happen in
 * lire_score, before an entry reaches the board; the board only ranks, trims and prints. One mutex
 * covers both insertion and printing, so a reader sees a whole ranking.
 */
#include "scores.h"

#include <algorithm>
#include <format>

#include "socle/encodage.h"
#include "socle/json.h"

namespace ls::demo {

namespace {

constexpr size_t kNomMax = 24;
constexpr uint64_t kScoreMax = 999'999'999;

// Number of characters (code points) of valid UTF-8 text.
size_t caracteres(std::string_view texte) {
  // Skips continuation bytes (10xxxxxx): "é" is two bytes but counts once.
  return static_cast<size_t>(
      std::count_if(texte.begin(), texte.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool a_un_controle(std::string_view texte) {
  return std::any_of(texte.begin(), texte.end(), [](char c) {
    const auto o = static_cast<unsigned char>(c);
    return o < 0x20 || o == 0x7F;
  });
}

// Also true for an empty name, which sets the minimum of one character.
bool que_des_blancs(std::string_view texte) { return texte.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace

Resultat<Score> lire_score(std::string_view corps) {
  auto valeur = json::analyser(corps);
  if (!valeur) return echec("corps JSON illisible : " + valeur.error());
  if (!valeur->objet()) return echec("le corps doit être un objet {nom, score}");
  auto champs = json::champs(*valeur, "Score", {{"nom"}, {"score"}});
  if (!champs) return echec("score invalide : " + champs.error());

  auto nom = json::lire_chaine(*(*champs)[0]);
  if (!nom) return echec("nom invalide : " + nom.error());
  // UTF-8 validity comes first because the character count relies on it.
  if (!encodage::utf8_valide(*nom) || a_un_controle(*nom) || que_des_blancs(*nom) || caracteres(*nom) > kNomMax) {
    return echec(std::format("nom invalide : de 1 à {} caractères visibles", kNomMax));
  }
  auto score = json::lire_u64(*(*champs)[1]);
  if (!score || *score > kScoreMax) {
    return echec(std::format("score invalide : un entier de 0 à {} est attendu", kScoreMax));
  }
  return Score{std::move(*nom), *score};
}

std::string score_json(const Score& s) {
  return std::format("{{\"nom\":{},\"score\":{}}}", json::litteral(s.nom), s.score);
}

void TableauScores::ajouter(Score s) {
  std::lock_guard g(verrou_);
  // Finds the first strictly lower score: in 90, 70, 70, 50 a new 70 lands at index 3, after its
  // equals.
  auto place = std::upper_bound(meilleurs_.begin(), meilleurs_.end(), s.score,
                                [](uint64_t score, const Score& e) { return score > e.score; });
  // A place past the last rank means a full board with nothing lower, so the entry is dropped.
  if (place - meilleurs_.begin() >= static_cast<std::ptrdiff_t>(kPlaces)) return;
  meilleurs_.insert(place, std::move(s));
  if (meilleurs_.size() > kPlaces) meilleurs_.pop_back();
}

std::string TableauScores::json() const {
  std::lock_guard g(verrou_);
  std::string texte = "[";
  for (const auto& s : meilleurs_) {
    if (texte.size() > 1) texte += ',';
    texte += score_json(s);
  }
  return texte + "]";
}

}  // namespace ls::demo
