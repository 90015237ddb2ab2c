// The studio's signing: secret keys made by the reference minisign, the
// signatures `publier` writes checked by `minisign -V`, the signed
// publication, its renewal, and the engine installing what was signed.
#include "installation/signature_studio.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <format>
#include <thread>

#include "commun/disque_temoin.h"
#include "installation/banc.h"
#include "commun/cles_minisign.h"
#include "commun/processus.h"
#include "installation/maj_jeu.h"
#include "installation/publication.h"
#include "installation/publication_signee.h"
#include "socle/date.h"

namespace ls {
namespace {

namespace fs = std::filesystem;
using test::shell;
using Arbre = std::map<std::string, std::string>;
using namespace std::chrono_literals;

// These tests check signing against the reference minisign tool: it makes the keys, and it judges
// the signatures written here. The suite creates two key pairs once, one without a password and
// one protected, and each test then gets its own small build folder and output folder. The usual
// path runs from reading the secret key, through the signing settings, to a publication or a
// renewal, after which the files left in the output folder are examined. Most tests sign at a
// fixed time so that expiry dates can be compared as text, while the installation test and the
// command-line test run on the real clock.
constexpr std::string_view kMotDePasse = "quatre mots au hasard";

// `minisign -V` on a file and its signature file.
bool minisign_accepte(const fs::path& publique, const fs::path& fichier, const fs::path& signature) {
  // Only exit status 0 counts as acceptance. A missing file or a tool that cannot start would also
  // give false, so a refusal proves something only next to an acceptance with the same key.
  return test::executer(
             {"minisign", "-V", "-q", "-p", publique.string(), "-m", fichier.string(), "-x", signature.string()}) == 0;
}

// A signature that cannot be parsed gives its error text instead of the comment, so a failed
// comparison prints the cause.
std::string trusted_comment(const std::string& signature) {
  auto lue = minisign::analyser_signature(signature);
  return lue ? lue->commentaire : lue.error();
}

class SignatureStudio : public ::testing::Test {
 protected:
  // The suite owns both objects through raw pointers: SetUpTestSuite creates them,
  // TearDownTestSuite deletes them, and the tests in between only read them.
  static inline test::ClesMinisign* studio_ = nullptr;
  static inline test::DossierTemp* chiffree_ = nullptr;  // a password-protected key pair made by minisign
  static void SetUpTestSuite() {
    studio_ = new test::ClesMinisign();
    chiffree_ = new test::DossierTemp();
    // The password goes in twice, one line each, because minisign asks for it again as a
    // confirmation. The `{0}` index lets a single argument fill both lines.
    auto [statut, sortie] = shell(std::format("minisign -G -p '{}' -s '{}'", (chiffree_->chemin() / "c.pub").string(),
                                              (chiffree_->chemin() / "c.key").string()),
                                  std::format("{0}\n{0}\n", kMotDePasse));
    ASSERT_EQ(statut, 0) << sortie;
  }
  static void TearDownTestSuite() {
    delete studio_;
    delete chiffree_;
  }

  test::DossierTemp d;
  // `d` must stay declared before `build` and `sortie`: members are initialised in declaration
  // order and both paths come from it.
  fs::path build = d.chemin() / "build";
  fs::path sortie = d.chemin() / "sortie";
  // Expiry dates follow from this instant: 30 days of validity give 2031-06-03T12:00:00Z.
  const std::chrono::system_clock::time_point midi = instant(*lire_date_rfc3339("2031-05-04T12:00:00Z"));

  void SetUp() override {
    test::ecrire_fichier(build / "index.html", "<html>signé</html>");
    test::ecrire_fichier(build / "sons/vent.ogg", "OggS");
  }

  // The password callback fails the test if it is called at all, since this key has none. If
  // reading fails, an empty key is returned so that the test reports the error without
  // dereferencing a missing value.
  CleSecrete cle_studio() {
    auto cle = lire_cle_secrete_fichier(studio_->secrete(), []() -> Resultat<std::string> {
      ADD_FAILURE() << "une clé sans mot de passe n'en demande pas";
      return echec("non");
    });
    EXPECT_TRUE(cle.has_value()) << cle.error();
    return cle ? *cle : CleSecrete{};
  }

  // Leaving `serie` empty lets the publication or the renewal choose the number; a value imposes
  // it.
  ReglagesSignature signature(std::optional<uint64_t> serie = {}, int jours = 30) {
    return ReglagesSignature{cle_studio(), serie, jours, midi};
  }
};

TEST_F(SignatureStudio, InteroperabiliteAvecMinisignDansLesDeuxSens) {
  auto cle = cle_studio();
  // The public half derived from the secret key must match the public key file, identifier
  // included, or no signature could be matched to its key.
  EXPECT_EQ(cle.publique().id, studio_->cle().id);
  EXPECT_EQ(cle.publique().cle, studio_->cle().cle);

  // The explicit length of 17 keeps the zero byte, which would otherwise end the string: 14
  // characters of JSON, then the newline, the zero and 0xff.
  const std::string message = std::string("{\"build\":\"b7\"}\n\0\xff", 17);
  auto texte = signer_minisign(cle, message, "build:b7\tserie:1\texpire:2031-01-01T00:00:00Z", "essai");
  test::ecrire_fichier(d.chemin() / "m", message);
  test::ecrire_fichier(d.chemin() / "m.minisig", texte);
  EXPECT_TRUE(minisign_accepte(studio_->publique(), d.chemin() / "m", d.chemin() / "m.minisig")) << texte;
  // The other check uses the project's own verifier, which also reads the series back out of the
  // tab-separated trusted comment.
  auto champs = verifier_signature(studio_->cle(), texte, message);
  ASSERT_TRUE(champs.has_value()) << champs.error();
  EXPECT_EQ(champs->serie, 1u);
  // The check is real: one byte more and the reference tool refuses too.
  test::ecrire_fichier(d.chemin() / "m", message + " ");
  EXPECT_FALSE(minisign_accepte(studio_->publique(), d.chemin() / "m", d.chemin() / "m.minisig"));
}

TEST_F(SignatureStudio, ClesRefusees) {
  // Decodes the second line of a key file, flips the lowest bit of one byte and encodes it again.
  // The first line and whatever follows stay as they were, so the text remains well formed and
  // only the key's content is wrong.
  auto ligne_alteree = [](const fs::path& fichier, size_t octet) {
    std::string texte = test::lire_fichier(fichier);
    auto debut = texte.find('\n') + 1, fin = texte.find('\n', debut);
    auto octets = *minisign::base64(texte.substr(debut, fin - debut));
    octets.at(octet) ^= 0x01;
    return texte.substr(0, debut) + test::en_base64(octets) + texte.substr(fin);
  };
  struct Cas {
    std::string nom;
    std::string texte;
    std::string mot_de_passe;
    // Compared as a prefix, which lets the empty file's case give only the start of its message.
    std::string attendu;
  } cas[] = {
      {"mauvais mot de passe", test::lire_fichier(chiffree_->chemin() / "c.key"), "pas le bon",
       "mot de passe de la clé secrète incorrect"},
      // Byte 70 lies in the seed: the public half no longer follows from it.
      {"clé sans mot de passe abîmée", ligne_alteree(studio_->secrete(), 70), "", "clé secrète minisign abîmée"},
      {"clé publique à la place", test::lire_fichier(studio_->publique()), "",
       "clé secrète minisign illisible (ce n'est pas un fichier créé par minisign -G)"},
      {"vide", "", "", "clé secrète minisign illisible"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    auto cle = lire_cle_secrete(c.texte, [&]() -> Resultat<std::string> { return c.mot_de_passe; });
    ASSERT_FALSE(cle.has_value());
    EXPECT_TRUE(cle.error().starts_with(c.attendu)) << cle.error();
  }
}

TEST_F(SignatureStudio, PublierSigneAvantLaVersionEtSuitLesSeries) {
  test::DisqueTemoin temoin;
  Resultat<BilanPublication> bilan;
  {
    // `bilan` is declared outside this block, so the recording disk is in place for this one
    // publication and the result can still be checked afterwards.
    DisqueRemplace remplace(temoin);
    auto s = signature();
    bilan = publier_build(build, "b7", sortie, &s);
  }
  ASSERT_TRUE(bilan.has_value()) << bilan.error();
  ASSERT_TRUE(bilan->signature.has_value());
  // Nothing was published in this folder before, so numbering starts at 1.
  EXPECT_EQ(bilan->signature->serie, 1u);
  EXPECT_EQ(trusted_comment(test::lire_fichier(sortie / "manifeste.json.minisig")),
            "build:b7\tserie:1\texpire:2031-06-03T12:00:00Z");
  EXPECT_TRUE(minisign_accepte(studio_->publique(), sortie / "manifeste.json", sortie / "manifeste.json.minisig"));
  std::vector<std::string> documents;
  for (const auto& t : temoin.traces()) {
    auto nom = t.vers.filename().string();
    // Keeps the renames that land directly in the output folder, in the order they happened.
    // `index.html` is set aside because it belongs to the build, not to the publication's own
    // documents.
    if (t.appel == test::DisqueTemoin::Appel::Renommage && t.vers.parent_path() == sortie && nom != "index.html") {
      documents.push_back(nom);
    }
  }
  // `version.json` must come last: whoever sees the new version then finds the manifest and its
  // signature already in place.
  EXPECT_EQ(documents, (std::vector<std::string>{"manifeste.json", "manifeste.json.minisig", "version.json"}));

  // The next publication takes the next series by default, or the one given.
  auto s = signature();
  ASSERT_TRUE(publier_build(build, "b8", sortie, &s).has_value());
  auto publiee = serie_publiee(sortie);
  ASSERT_TRUE(publiee.has_value()) << publiee.error();
  EXPECT_EQ(*publiee, std::optional<uint64_t>{2});
  // Series 40 jumps over 3, and one day of validity from the fixed time ends on 2031-05-05.
  s = signature(40, 1);
  ASSERT_TRUE(publier_build(build, "b9", sortie, &s).has_value());
  EXPECT_EQ(trusted_comment(test::lire_fichier(sortie / "manifeste.json.minisig")),
            "build:b9\tserie:40\texpire:2031-05-05T12:00:00Z");

  // An identifier that would break the trusted comment's fields is refused before anything is written.
  s = signature();
  auto refus = publier_build(build, "b\t10", d.chemin() / "autre", &s);
  ASSERT_FALSE(refus.has_value());
  EXPECT_EQ(refus.error(), "un identifiant de build signé ne peut contenir ni tabulation ni fin de ligne");
  // The refused publication aims at a folder of its own, so a `version.json` there could only come
  // from it.
  EXPECT_FALSE(fs::exists(d.chemin() / "autre" / "version.json"));
}

TEST_F(SignatureStudio, ResignerRenouvelleLExpirationSansToucherAuxFichiers) {
  auto s = signature(5);
  ASSERT_TRUE(publier_build(build, "b7", sortie, &s).has_value());
  auto avant = test::arborescence(sortie);
  // No series is given, so the renewal has to take the 5 from the existing signature.
  s = signature({}, 60);
  // The clock moves to 2031-05-24, and 60 more days lead to 2031-07-23. An expiry counted from the
  // first signature would give another date.
  s.maintenant = midi + 24h * 20;
  auto bilan = resigner(sortie, s);
  ASSERT_TRUE(bilan.has_value()) << bilan.error();
  EXPECT_EQ(bilan->serie, 5u) << "un renouvellement garde la série";
  EXPECT_EQ(bilan->expire, "2031-07-23T12:00:00Z");
  auto apres = test::arborescence(sortie);
  EXPECT_NE(apres.at("manifeste.json.minisig"), avant.at("manifeste.json.minisig"));
  // The signature is taken out of both snapshots, so comparing the rest proves that no other file
  // changed, appeared or vanished.
  avant.erase("manifeste.json.minisig");
  apres.erase("manifeste.json.minisig");
  EXPECT_EQ(apres, avant);
  EXPECT_TRUE(minisign_accepte(studio_->publique(), sortie / "manifeste.json", sortie / "manifeste.json.minisig"));

  // Nothing to renew: the series must then be given.
  fs::remove(sortie / "manifeste.json.minisig");
  auto refus = resigner(sortie, signature());
  ASSERT_FALSE(refus.has_value());
  EXPECT_TRUE(refus.error().starts_with("aucune signature dans ")) << refus.error();
}

TEST_F(SignatureStudio, LeMoteurInstalleCeQuiEstPublieSigne) {
  // The installation is given no clock of its own here, so the signature starts from the real time
  // instead of the fixed one.
  auto s = ReglagesSignature{cle_studio(), {}, 30, std::chrono::system_clock::now()};
  ASSERT_TRUE(publier_build(build, "b7", sortie, &s).has_value());
  test::CaptureJournal journal;
  auto r = test::installer_publication(sortie, d.chemin() / "jeu", studio_->cle());
  ASSERT_TRUE(r.has_value()) << r.error().texte;
  // The installed folder records the series of the signature it accepted.
  EXPECT_EQ(test::lire_fichier(d.chemin() / "jeu" / "serie.json"), R"({"serie":1})");
  EXPECT_EQ(test::lire_fichier(d.chemin() / "jeu" / "fichiers" / "index.html"), "<html>signé</html>");
}

TEST_F(SignatureStudio, LExecutableEtLeMotDePasse) {
  auto cle = (chiffree_->chemin() / "c.key").string();
  // Paths are quoted for the shell, but options are inserted as they are, so each caller quotes
  // the key's path itself.
  auto commande = [&](std::string_view options, std::string_view build_id) {
    return std::format("{} {} '{}' {} '{}'", LS_PUBLIER, options, build.string(), build_id, sortie.string());
  };
  // A key protected by a password, which comes from standard input, then from
  // the environment; never from the command line.
  auto [ok, texte] = shell(commande("--cle '" + cle + "' --validite 2", "b7"), std::string(kMotDePasse) + "\n");
  ASSERT_EQ(ok, 0) << texte;
  EXPECT_NE(texte.find("signé : série 1, valable jusqu'au "), std::string::npos) << texte;
  EXPECT_TRUE(
      minisign_accepte(chiffree_->chemin() / "c.pub", sortie / "manifeste.json", sortie / "manifeste.json.minisig"));
  // This run gets no standard input, so the password can only come from the environment. The
  // series printed must still be 1, as in the first signature.
  std::tie(ok, texte) = shell(std::format("LS_MOT_DE_PASSE_CLE='{}' {} --resigner --cle '{}' '{}'", kMotDePasse,
                                          LS_PUBLIER, cle, sortie.string()));
  ASSERT_EQ(ok, 0) << texte;
  EXPECT_TRUE(texte.starts_with("build b7 signé de nouveau : série 1, valable jusqu'au ")) << texte;

  // Options without a key, or a renewal without one, are usage errors.
  EXPECT_EQ(shell(commande("--serie 3", "b8")).first, 2);
  EXPECT_EQ(shell(std::format("{} --resigner '{}'", LS_PUBLIER, sortie.string())).first, 2);
  // A validity of zero days gives the usage status 2 even though a key is named.
  EXPECT_EQ(shell(commande("--cle '" + cle + "' --validite 0", "b8")).first, 2);
}

}  // namespace
}  // namespace ls
