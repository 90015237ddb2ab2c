// The studio's side of signed publications: a minisign secret-key file and
// the signature files `publier` writes, in minisign's own format, so that
// `minisign -V` checks them and the studio may sign with either tool.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "socle/erreur.h"
#include "socle/minisign.h"

namespace ls {

struct CleSecrete {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 64> secrete{};  // Ed25519: the seed, then the public key
  CleSecrete() = default;
  CleSecrete(const CleSecrete&) = default;
  CleSecrete& operator=(const CleSecrete&) = default;
  ~CleSecrete();  // wipes the key from memory
  minisign::ClePublique publique() const;
};

// Gives the password of an encrypted key, asked only when one is needed.
using MotDePasse = std::function<Resultat<std::string>()>;

// Reads the text of a minisign secret-key file: unencrypted (`minisign -G -W`)
// or protected by a password (scrypt, as minisign makes it). A wrong password
// or a damaged file is refused through the key's checksum.
Resultat<CleSecrete> lire_cle_secrete(std::string_view texte, const MotDePasse& mot_de_passe);

// The same from the file; failures name it.
Resultat<CleSecrete> lire_cle_secrete_fichier(const std::filesystem::path& chemin, const MotDePasse& mot_de_passe);

// The text of a .minisig file for `message`: the BLAKE2b-512 form ("ED",
// minisign's default), the trusted comment bound by the global signature.
std::string signer_minisign(const CleSecrete& cle, std::string_view message, std::string_view commentaire_confiance,
                            std::string_view commentaire_libre);

}  // namespace ls
