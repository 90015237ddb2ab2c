// Running one shell command with administrator rights.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "socle/delais.h"
#include "socle/erreur.h"

namespace ls::plateforme {

// The system's own way to ask the user for an administrator's password and
// run a program as root (polkit's agent shows the dialog).
inline constexpr std::string_view kPkexec = "/usr/bin/pkexec";

// `mot` as one single-quoted shell word. Inside single quotes the shell
// interprets nothing, so only the quote itself needs care: each one closes
// the quoted run, adds an escaped quote and opens a new run. No character
// of a path (spaces, "$(…)", backquotes, new lines) can then change the command.
std::string mot_shell(std::string_view mot);

// Runs `/bin/sh -c commande` through `elevateur` (pkexec) and waits for it.
// The program is started directly from its argument list, so no shell sits
// between this process and the elevation tool; `commande` itself must build
// every path with mot_shell. Succeeds only when the command exits with 0;
// a refused or cancelled authentication is a failure like any other.
//
// A password dialog left unanswered for `attente` is withdrawn: the
// elevation tool is ended, which cancels the request. Once authorised, the
// command runs as root, out of this process's reach, and is waited for to
// its end: it is never cut halfway.
Resultat<void> executer_en_administrateur(const std::string& commande, const std::filesystem::path& elevateur = kPkexec,
                                          std::chrono::milliseconds attente = Delais{}.commande_administrateur);

// The shell command that puts a new launcher folder in place with
// administrator rights. It creates `etape` (beside `dossier`, on its file
// system), moves the unpacked launcher `nouveau` into it (a rename, or a copy
// from another file system), gives it the installed folder's owner, flushes
// it, then exchanges it with `dossier`, else moves the old folder to
// `etape`/courant, moves the new one in and moves the old one back on
// failure. `etape` goes on leaving, unless the old launcher is stuck in it.
// Every path is one single-quoted shell word.
std::string commande_remplacement(const std::filesystem::path& nouveau, const std::filesystem::path& dossier,
                                  const std::filesystem::path& etape);

}  // namespace ls::plateforme
