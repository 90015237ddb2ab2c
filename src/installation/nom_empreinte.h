// Names that carry their content's hash, as web bundlers write them
// ("app.3f9a1c2b.js" becomes "app.77e0d4aa.js" when the script changes):
// the publishing tool pairs such a file with its earlier version, so that
// a patch can be made between the two although the path changed.
//
// The rule. A path's last piece (its name) is cut into words at every "."
// and "-", the separators kept in place. A word is a content hash when it
// has 8 to 64 characters, all ASCII letters, digits or "_", and holds a
// digit or letters of both cases ("3f9a1c2b", "BqX3c1aZ"; not "settings").
// Two paths name the same file with only its hash changed when they are
// different, lie in the same folder, have the same words and separators in
// the same order except one word, and that word is a content hash in both.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ls {

// One key per word of the name that is a content hash: the path with that
// word left out. Two paths name the same file with only its hash changed
// exactly when they differ and share a key.
std::vector<std::string> cles_hors_empreinte(std::string_view chemin);

bool meme_nom_hors_empreinte(std::string_view a, std::string_view b);

}  // namespace ls
