// The signature check against signatures made by the real minisign tool.
#include <gtest/gtest.h>

#include <format>

#include "commun/cles_minisign.h"
#include "socle/minisign.h"
#include "maj/verification_archive.h"

namespace ls::maj {
namespace {

using test::FormeSignature;

// Checks the verification of an archive against its minisign signature: intact and altered inputs,
// foreign keys, signed versions and malformed files. A fixture makes two key pairs for the suite,
// signs a small archive and calls the verifier. The helpers take a signature file apart through
// its outer Base64, change one line and encode it again, so a case differs from a valid file in
// one place. Parameterised tests run for both signature forms, the plain ones on fixed inputs. The
// texts below are compared in full, with the signed version before the announced one.
constexpr std::string_view kMauvaiseVersion =
    "The update was signed for version {} but the update endpoint announced version {}. The endpoint response may "
    "have been tampered with to force installing a different release.";
constexpr std::string_view kVersionExigee =
    "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
    "Re-sign and re-publish this release, or disable `requireSignedVersion`.";

// Each line must end with a newline, since text after the last one is dropped. For such a file,
// joindre(lignes(x)) gives x back.
std::vector<std::string> lignes(const std::string& texte) {
  std::vector<std::string> l;
  size_t debut = 0;
  for (size_t fin; (fin = texte.find('\n', debut)) != std::string::npos; debut = fin + 1) {
    l.push_back(texte.substr(debut, fin - debut));
  }
  return l;
}

std::string joindre(const std::vector<std::string>& l) {
  std::string s;
  for (const auto& x : l) s += x + "\n";
  return s;
}

// The result may be binary. After a failure it is empty, and the checked .at() accesses of the
// callers then throw instead of reading out of bounds.
std::string decoder(std::string_view b64) {
  auto r = minisign::base64(b64);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : "";
}

// Changes the byte at `position` of the Base64 line `ligne` of a file.
std::string alterer_ligne(const std::string& fichier_b64, size_t ligne, size_t position) {
  // There are two layers of Base64: the whole file is encoded, and the signature lines inside it
  // are encoded again. Both are undone and redone, so the change reaches the signed bytes and the
  // file stays well formed.
  auto l = lignes(decoder(fichier_b64));
  std::string octets = decoder(l.at(ligne));
  // Flipping one bit keeps the length, so the refusal comes from the content and not from the
  // format.
  octets.at(position) ^= 0x01;
  l[ligne] = test::en_base64(octets);
  return test::en_base64(joindre(l));
}

class Signature : public ::testing::TestWithParam<FormeSignature> {
 protected:
  static inline test::ClesMinisign* cles_ = nullptr;
  static inline test::ClesMinisign* autres_ = nullptr;
  // GoogleTest runs this for the parameterised suite and again for the TEST_F one, which are
  // separate suites. autres_ is a pair the verifier is never given as its key.
  static void SetUpTestSuite() {
    cles_ = new test::ClesMinisign();
    autres_ = new test::ClesMinisign();
  }
  static void TearDownTestSuite() {
    delete cles_;
    delete autres_;
  }
  // The explicit length of 22 keeps the zero byte: 19 characters of text, then three binary bytes.
  // Without it the string would stop at the zero.
  const std::string archive_ = std::string("archive du launcher\0\x01\xff", 22);
  // Uses the form of the current parameter, so it can be called from TEST_P tests only.
  std::string signer(std::string_view commentaire) const {
    return cles_->signer_base64(archive_, commentaire, GetParam());
  }
  Resultat<void> verifier(std::string_view signature, std::string_view archive, std::string_view version = "0.2.0",
                          VersionSignee exigence = VersionSignee::Facultative) const {
    return verifier_archive(cles_->base64(), signature, archive, version, exigence);
  }
};

TEST_P(Signature, AccepteUneSignatureValide) {
  auto sig = signer("timestamp:1\tfile:a.tar.gz\tversion:0.2.0");
  // The fixture really made the form under test.
  EXPECT_EQ(decoder(lignes(decoder(sig)).at(1)).substr(0, 2), GetParam() == FormeSignature::Condensee ? "ED" : "Ed");
  auto r = verifier(sig, archive_);
  EXPECT_TRUE(r) << r.error();
}

TEST_P(Signature, ChaqueRegionAltereeEstRefuseeAvecLeBonTexte) {
  const auto sig = signer("timestamp:1\tversion:0.2.0");
  struct Cas {
    std::string nom, signature, archive;
    std::string_view erreur;
  };
  std::string archive_alteree = archive_;
  // Turns the "v" of "archive" into "V"; the size stays the same.
  archive_alteree[5] ^= 0x20;
  auto l = lignes(decoder(sig));
  auto commentaire = l;
  // The comment is replaced without signing again. The archive's own signature still holds, and it
  // is the global signature, which also covers the comment, that must fail.
  commentaire[2] = "trusted comment: timestamp:1\tversion:0.3.0";
  auto algo_inconnu = l;
  {
    std::string octets = decoder(l[1]);
    octets[1] = 'X';
    algo_inconnu[1] = test::en_base64(octets);
  }
  auto algo_echange = l;  // claims the other form: the signed message is then wrong
  {
    std::string octets = decoder(l[1]);
    octets[1] = octets[1] == 'D' ? 'd' : 'D';
    algo_echange[1] = test::en_base64(octets);
  }
  // The decoded signature line holds 2 algorithm bytes, 8 key identifier bytes and 64 signature
  // bytes. Position 3 therefore falls in the identifier and gives the "other key" error, while
  // position 40 falls in the signature and gives a failed verification.
  const Cas cas[] = {
      {"octets de l'archive", sig, archive_alteree, minisign::kVerificationEchouee},
      {"archive tronquée", sig, archive_.substr(0, archive_.size() - 1), minisign::kVerificationEchouee},
      {"ligne de signature", alterer_ligne(sig, 1, 40), archive_, minisign::kVerificationEchouee},
      {"commentaire de confiance", test::en_base64(joindre(commentaire)), archive_, minisign::kVerificationEchouee},
      {"signature globale", alterer_ligne(sig, 3, 7), archive_, minisign::kVerificationEchouee},
      {"identifiant de clé", alterer_ligne(sig, 1, 3), archive_, minisign::kAutreCle},
      {"algorithme inconnu", test::en_base64(joindre(algo_inconnu)), archive_, minisign::kAlgorithmeInconnu},
      {"algorithme échangé", test::en_base64(joindre(algo_echange)), archive_, minisign::kVerificationEchouee},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    auto r = verifier(c.signature, c.archive);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.erreur);
  }
}

TEST_P(Signature, UneAutreCleEstRefusee) {
  auto sig = autres_->signer_base64(archive_, "version:0.2.0", GetParam());
  auto r = verifier(sig, archive_);
  ASSERT_FALSE(r);
  // The text is spelled out here instead of taken from a constant, so a change of its wording
  // fails the test.
  EXPECT_EQ(r.error(), "The signature was created with a different key than the one provided");
}

TEST_P(Signature, LaVersionSigneeDoitEtreCelleAnnoncee) {
  struct Cas {
    std::string commentaire, annoncee;
    VersionSignee exigence;
    // Empty when the signature must be accepted.
    std::optional<std::string> erreur;
  };
  // A leading v is ignored, but build metadata counts: 0.2.0+1 is not 0.2.0. A signed version that
  // is no semantic version is still compared and refused. A comment without a version field passes
  // unless the version is required.
  const Cas cas[] = {
      {"timestamp:1\tversion:v0.2.0", "0.2.0", VersionSignee::Exigee, std::nullopt},
      {"version:0.2.0\tversion:9.9.9", "0.2.0", VersionSignee::Facultative, std::nullopt},  // the first field counts
      {"timestamp:1\tversion:0.2.1", "0.2.0", VersionSignee::Facultative,
       std::format(kMauvaiseVersion, "0.2.1", "0.2.0")},
      {"version:0.2.0+1", "0.2.0", VersionSignee::Facultative, std::format(kMauvaiseVersion, "0.2.0+1", "0.2.0")},
      {"version:nocturne", "0.2.0", VersionSignee::Facultative, std::format(kMauvaiseVersion, "nocturne", "0.2.0")},
      {"file:a.tar.gz\tversion :0.2.1", "0.2.0", VersionSignee::Facultative, std::nullopt},  // not a version field
      {"timestamp:1\tfile:a.tar.gz", "0.2.0", VersionSignee::Facultative, std::nullopt},
      {"timestamp:1\tfile:a.tar.gz", "0.2.0", VersionSignee::Exigee, std::string(kVersionExigee)},
      {"", "0.2.0", VersionSignee::Exigee, std::string(kVersionExigee)},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.commentaire);
    auto r = verifier(signer(c.commentaire), archive_, c.annoncee, c.exigence);
    if (c.erreur) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.erreur);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
}

// The function gives the two runs readable names. GoogleTest needs them to be unique, and "ED" and
// "Ed" differ only by case.
INSTANTIATE_TEST_SUITE_P(DeuxFormes, Signature, ::testing::Values(FormeSignature::Condensee, FormeSignature::Ancienne),
                         [](const auto& info) {
                           return info.param == FormeSignature::Condensee ? std::string("ED") : std::string("Ed");
                         });

// A TEST_F has no parameter, so the keys are called directly with a fixed form instead of through
// signer().
TEST_F(Signature, LesFichiersMalFormesSontRefuses) {
  const auto sig = cles_->signer_base64(archive_, "version:0.2.0", FormeSignature::Condensee);
  auto l = lignes(decoder(sig));
  auto sans_prefixe = l;
  sans_prefixe[2] = "comment: version:0.2.0";
  auto courte = l;
  // One byte short of the 74 that a signature line holds.
  courte[1] = test::en_base64(decoder(l[1]).substr(0, 73));
  auto pas_base64 = l;
  pas_base64[3] = "pas du base64";
  // Errors in the outer Base64 name the character and its position, or the bad length. Once the
  // file decodes to text, a missing line, a wrong prefix, a short signature or a bad inner line
  // share one encoding error. The last row is valid Base64 whose bytes are not UTF-8.
  const std::pair<std::string, std::string> cas[] = {
      {"%%%%", "Base64 invalide : caractère « % » inattendu à la position 0"},
      {"QUJD=", "Base64 invalide : caractère « = » inattendu à la position 4"},
      {"QUI", "Base64 invalide : longueur ou remplissage incorrect"},
      {test::en_base64(joindre({l[0], l[1], l[2]})), std::string(minisign::kEncodageInvalide)},
      {test::en_base64(joindre(sans_prefixe)), std::string(minisign::kEncodageInvalide)},
      {test::en_base64(joindre(courte)), std::string(minisign::kEncodageInvalide)},
      {test::en_base64(joindre(pas_base64)), std::string(minisign::kEncodageInvalide)},
      {test::en_base64("\xff\xfe"),
       "la signature « //4= » ne se décode pas en texte : il faut le contenu du fichier .sig créé lors de la "
       "signature de l'archive, encodé en Base64"},
  };
  for (const auto& [signature, erreur] : cas) {
    SCOPED_TRACE(signature);
    auto r = verifier(signature, archive_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), erreur);
  }
  // Windows line ends in the published file change nothing.
  std::string crlf;
  // Each line keeps a carriage return before its newline, and the verifier must still find the
  // prefixes and decode the lines.
  for (const auto& x : l) crlf += x + "\r\n";
  auto r = verifier(test::en_base64(crlf), archive_);
  EXPECT_TRUE(r) << r.error();
}

TEST_F(Signature, LaCleDoitEtreUneCleEd25519LisibleEnTexte) {
  const auto sig = cles_->signer_base64(archive_, "version:0.2.0", FormeSignature::Condensee);
  auto l = lignes(decoder(cles_->base64()));
  std::string octets = decoder(l[1]);
  // "ED" exists for signatures only; a public key must say "Ed".
  octets[1] = 'D';
  l[1] = test::en_base64(octets);
  auto r = verifier_archive(test::en_base64(joindre(l)), sig, archive_, "0.2.0", VersionSignee::Facultative);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Unexpected signature algorithm");

  // A lone 0x80 byte is never valid UTF-8, so the key file cannot be read as text.
  auto binaire = verifier_archive(test::en_base64("\x80"), sig, archive_, "0.2.0", VersionSignee::Facultative);
  ASSERT_FALSE(binaire);
  // Only the part before the first colon is compared, so the detail after it may change freely.
  EXPECT_EQ(binaire.error().substr(0, binaire.error().find(':')),
            "la clé publique « gA== » ne se décode pas en texte ");
}

}  // namespace
}  // namespace ls::maj
