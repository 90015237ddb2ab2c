/*
 * Builds the `Etat` of a test: fills its plain fields, then makes three HTTP clients through one
 * helper that applies the limits they share.
 */
#include "commun/etat_essai.h"

#include <gtest/gtest.h>

#include "socle/http.h"

namespace ls::test {

namespace {

std::shared_ptr<http::Client> client(http::ReglagesClient r, const Delais& d) {
  r.connexion = d.connexion;
  r.inactivite_pool = d.inactivite_pool;
  r.keepalive = d.keepalive;
  auto c = http::Client::creer(std::move(r));
  // A failed creation fails the test without stopping it: the client is then null and the `Etat`
  // is still returned.
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
  return c ? *c : nullptr;
}

}  // namespace

std::shared_ptr<Etat> creer_etat(const std::string& serveur, const std::filesystem::path& dossier, Diag diag,
                                 Delais delais) {
  auto etat = std::make_shared<Etat>();
  etat->serveur = serveur;
  etat->dossier = dossier;
  etat->diag = diag == Diag::Oui;
  etat->delais = delais;

  http::ReglagesClient documents;
  documents.nom = "test-client";
  documents.silence = delais.silence;
  etat->client = client(documents, delais);

  // Copied from `documents`, so the silence limit comes along.
  http::ReglagesClient brut = documents;
  brut.nom = "test-brut";
  brut.decodage = http::Decodage::Brut;
  etat->client_brut = client(brut, delais);

  // Starts from fresh settings, so that the documents' silence limit is not carried over.
  http::ReglagesClient relais;
  relais.nom = "test-relais";
  relais.redirections = http::Redirections::Rendues;
  relais.total = delais.relais_total;
  etat->client_relais = client(relais, delais);
  return etat;
}

}  // namespace ls::test
