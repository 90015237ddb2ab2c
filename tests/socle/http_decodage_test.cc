// Decoding of compressed bodies and the Accept-Encoding each client sends.
#include <gtest/gtest.h>

#include <optional>

#include "outils_http.h"
#include "commun/serveur_brut.h"

namespace ls::test {
namespace {

using http::Decodage;

// 200 nearly identical lines, 5290 bytes in all: repetitive enough to compress well.
std::string texte_long() {
  std::string t;
  for (int i = 0; i < 200; ++i) t += "Le Long Sillage, ligne " + std::to_string(i) + "\n";
  return t;
}

TEST(HttpDecodage, CorpsCompressesDecodesOuGardesTelsQuels) {
  const std::string clair = texte_long();
  const std::string en_gzip = gzip(clair), en_brotli = brotli(clair);
  // If compression returned its input, the decoded and raw cases below could not be told apart.
  ASSERT_NE(en_gzip, clair);
  ASSERT_NE(en_brotli, clair);

  // The two references point to the strings above, which outlive the table; nothing is copied per
  // case.
  struct Cas {
    const char* encodage;
    const std::string& octets;
    Decodage decodage;
    const std::string& attendu;
  };
  const Cas cas[] = {
      {"gzip", en_gzip, Decodage::Actif, clair},
      {"gzip", en_gzip, Decodage::Brut, en_gzip},
      {"br", en_brotli, Decodage::Actif, clair},
      {"br", en_brotli, Decodage::Brut, en_brotli},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(std::string(c.encodage) + (c.decodage == Decodage::Actif ? " actif" : " brut"));
    // The type is deliberately opaque: decoding has to follow Content-Encoding, not Content-Type.
    ServeurBrut serveur(repondre_toujours(reponse_http(
        "200 OK", std::string("Content-Type: application/octet-stream\r\nContent-Encoding: ") + c.encodage + "\r\n",
        c.octets)));
    http::ReglagesClient reglages;
    reglages.decodage = c.decodage;
    auto client = creer_client(reglages);

    auto r = recevoir(*client, serveur.url("/jeu/donnees.bin"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->statut, 200);
    // Compared as a boolean so that a failure prints the two sizes rather than pages of binary
    // data.
    EXPECT_TRUE(r->corps == c.attendu) << "reçu " << r->corps.size() << " octets, attendu " << c.attendu.size();
    // The head stays as the server sent it, whatever was done to the body.
    EXPECT_EQ(r->valeur("content-encoding"), c.encodage);
  }
}

TEST(HttpDecodage, CorpsCorrompuEstUneErreurQuandOnDecode) {
  std::string abime = gzip(texte_long());
  // XOR with a non-zero value is sure to change the byte. The middle is hit so that the gzip
  // header at the start stays valid and decoding begins before it fails.
  abime[abime.size() / 2] ^= 0x55;
  abime[abime.size() / 2 + 1] ^= 0x55;
  ServeurBrut serveur(repondre_toujours(reponse_http("200 OK", "Content-Encoding: gzip\r\n", abime)));

  // A client with default settings is used here, so this also relies on decoding being on by
  // default.
  auto r = recevoir(*creer_client(), serveur.url("/abime"));
  ASSERT_FALSE(r);
  // Just a fragment of libcurl's message is checked, as the rest depends on the decompression
  // error.
  EXPECT_NE(r.error().find("unencoding"), std::string::npos) << r.error();

  // Undecoded, the same bytes are just bytes.
  http::ReglagesClient brut;
  brut.decodage = Decodage::Brut;
  auto r2 = recevoir(*creer_client(brut), serveur.url("/abime"));
  ASSERT_TRUE(r2) << r2.error();
  EXPECT_TRUE(r2->corps == abime);
}

// The client announces gzip and br by itself when it decodes, and nothing when it does not; a
// header set on the request replaces that default in either mode.
TEST(HttpDecodage, AcceptEncodingEnvoye) {
  struct Cas {
    const char* nom;
    Decodage decodage;
    const char* nom_entete;             // how the request spells it
    // With no value here, nom_entete is unused and the request gets no such header.
    std::optional<std::string> propre;  // the request's own Accept-Encoding
    // A list rather than one string, so that a default line sent beside the caller's own would be
    // caught, and an empty list means no line at all.
    std::vector<std::string> recu;      // every Accept-Encoding line the server sees
  };
  const Cas cas[] = {
      {"actif sans en-tête propre", Decodage::Actif, "", std::nullopt, {"gzip,br"}},
      {"actif avec le sien", Decodage::Actif, "Accept-Encoding", "identity", {"identity"}},
      {"actif avec le sien, autre casse", Decodage::Actif, "ACCEPT-ENCODING", "br", {"br"}},
      {"brut sans en-tête propre", Decodage::Brut, "", std::nullopt, {}},
      {"brut avec le sien", Decodage::Brut, "Accept-Encoding", "gzip", {"gzip"}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    ServeurBrut serveur(repondre_toujours(reponse_http("200 OK", "", "ok")));
    http::ReglagesClient reglages;
    reglages.decodage = c.decodage;
    auto client = creer_client(reglages);
    http::Requete requete;
    requete.url = serveur.url("/ae");
    if (c.propre) requete.entetes.emplace_back(c.nom_entete, *c.propre);

    auto r = recevoir(*client, requete);
    ASSERT_TRUE(r) << r.error();
    auto tetes = serveur.tetes();
    // Checked with ASSERT because tetes[0] is read just after.
    ASSERT_EQ(tetes.size(), 1u);
    // The lookup uses lower case while one case sends "ACCEPT-ENCODING", so names have to match
    // whatever their case.
    EXPECT_EQ(valeurs(tetes[0], "accept-encoding"), c.recu) << tetes[0];
  }
}

TEST(HttpDecodage, CorpsCompresseMalgreIdentityEstDecode) {
  // A server may compress although the request asked for identity; the
  // decoding client still hands over the clear text.
  const std::string clair = texte_long();
  // The reply is brotli whatever was asked: the response's Content-Encoding decides on decoding,
  // not the Accept-Encoding that was sent.
  ServeurBrut serveur(repondre_toujours(reponse_http("200 OK", "Content-Encoding: br\r\n", brotli(clair))));
  http::Requete requete;
  requete.url = serveur.url("/identite");
  requete.entetes = {{"Accept-Encoding", "identity"}};
  auto r = recevoir(*creer_client(), requete);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->corps == clair);
}

}  // namespace
}  // namespace ls::test
