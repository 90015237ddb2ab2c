// The shared state record, created by the start-up hook and shared by every
// command and every `jeu` request through a reference-counted handle.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "socle/delais.h"
#include "socle/http.h"
#include "socle/minisign.h"

namespace ls {

struct Etat {
  std::string serveur;                          // base URL of the game server, always ends with "/"
  std::filesystem::path dossier;                // install root of the game
  std::shared_ptr<http::Client> client;         // documents and plain game files
  std::shared_ptr<http::Client> client_brut;    // ".gz"/".br" game files, bytes as received
  std::shared_ptr<http::Client> client_relais;  // the game's own server calls
  bool diag = false;                            // LS_DIAG present
  Delais delais;                                // real defaults; tests shorten them
  // The studio's publication key (build setting LS_CLE_PUBLICATION): when
  // present, a manifest counts only with a valid signature (publication_signee.h).
  std::optional<minisign::ClePublique> cle_publication;

  // The ready build: the lock is held only to copy or replace the text.
  std::optional<std::string> build_pret() const {
    std::lock_guard g(verrou_build_);
    return build_pret_;
  }
  // Const: the slot is the one field that changes after start-up, behind its own lock.
  void poser_build_pret(std::string build) const {
    std::lock_guard g(verrou_build_);
    build_pret_ = std::move(build);
  }

 private:
  mutable std::mutex verrou_build_;
  mutable std::optional<std::string> build_pret_;
};

}  // namespace ls
