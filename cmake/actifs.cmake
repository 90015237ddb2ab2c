# Packs page files into the executable.
#
#   ls_embarquer_actifs(<cible> DOSSIER <dossier> FICHIERS <nom>... [FONCTION <a::b::nom>])
#
# Each file is compressed with the `brotli` program at build time (never at
# run time: the launcher only decompresses), then every compressed file is
# written into one generated C++ source added to <cible>. That source defines
#   std::span<const ls::Actif> <FONCTION>()        (default ls::actifs_lanceur)
# whose entries are keyed by "/" + the file's name relative to <dossier>.
# A relative <dossier> is taken from the top of the project, where `ui` lives.
#
# The same file is also the generator script, run by CMake in script mode.

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED LS_ACTIFS_SORTIE)
  # Bytes become "\xNN" escapes in string literals: g++ reads a multi-megabyte
  # literal in a moment, whereas a brace list of as many numbers takes it far
  # longer and much more memory.
  string(REPLACE "|" ";" cles "${LS_ACTIFS_CLES}")
  string(REPLACE "|" ";" compresses "${LS_ACTIFS_BR}")
  set(donnees "")
  set(entrees "")
  set(i 0)
  foreach(cle IN LISTS cles)
    list(GET compresses ${i} br)
    file(READ "${br}" hex HEX)
    string(LENGTH "${hex}" longueur)
    string(APPEND donnees "constexpr char kDonnees${i}[] =\n")
    set(debut 0)
    while(debut LESS longueur)
      string(SUBSTRING "${hex}" ${debut} 32768 morceau)
      string(REGEX REPLACE "(..)" "\\\\x\\1" morceau "${morceau}")
      string(APPEND donnees "    \"${morceau}\"\n")
      math(EXPR debut "${debut} + 32768")
    endwhile()
    string(APPEND donnees "    \"\";\n")
    string(APPEND entrees "    ls::Actif{\"${cle}\", std::string_view(kDonnees${i}, sizeof(kDonnees${i}) - 1)},\n")
    math(EXPR i "${i} + 1")
  endforeach()

  string(FIND "${LS_ACTIFS_FONCTION}" "::" separation REVERSE)
  if(separation EQUAL -1)
    set(espace "")
    set(nom "${LS_ACTIFS_FONCTION}")
  else()
    string(SUBSTRING "${LS_ACTIFS_FONCTION}" 0 ${separation} espace)
    math(EXPR apres "${separation} + 2")
    string(SUBSTRING "${LS_ACTIFS_FONCTION}" ${apres} -1 nom)
  endif()

  set(texte "// Generated at build time by cmake/actifs.cmake. Do not edit.\n")
  string(APPEND texte "#include <span>\n#include <string_view>\n\n#include \"socle/actifs.h\"\n\n")
  string(APPEND texte "namespace {\n\n${donnees}\nconstexpr ls::Actif kActifs[] = {\n${entrees}};\n\n}  // namespace\n\n")
  if(espace)
    string(APPEND texte "namespace ${espace} {\n")
  endif()
  string(APPEND texte "std::span<const ls::Actif> ${nom}();\n")
  string(APPEND texte "std::span<const ls::Actif> ${nom}() { return kActifs; }\n")
  if(espace)
    string(APPEND texte "}  // namespace ${espace}\n")
  endif()
  file(WRITE "${LS_ACTIFS_SORTIE}.tmp" "${texte}")
  file(RENAME "${LS_ACTIFS_SORTIE}.tmp" "${LS_ACTIFS_SORTIE}")
  return()
endif()

include_guard(GLOBAL)

function(ls_embarquer_actifs cible)
  cmake_parse_arguments(A "" "DOSSIER;FONCTION" "FICHIERS" ${ARGN})
  if(NOT A_DOSSIER OR NOT A_FICHIERS)
    message(FATAL_ERROR "ls_embarquer_actifs(${cible}) : DOSSIER et FICHIERS sont requis")
  endif()
  if(NOT A_FONCTION)
    set(A_FONCTION "ls::actifs_lanceur")
  endif()
  if(NOT BROTLI_PROGRAMME)
    message(FATAL_ERROR "ls_embarquer_actifs(${cible}) : le programme brotli est introuvable")
  endif()
  cmake_path(ABSOLUTE_PATH A_DOSSIER BASE_DIRECTORY "${CMAKE_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE dossier)

  set(travail "${CMAKE_CURRENT_BINARY_DIR}/actifs_${cible}")
  set(cles "")
  set(compresses "")
  foreach(nom IN LISTS A_FICHIERS)
    set(source "${dossier}/${nom}")
    if(NOT EXISTS "${source}")
      message(FATAL_ERROR "ls_embarquer_actifs(${cible}) : fichier absent : ${source}")
    endif()
    set(br "${travail}/${nom}.br")
    get_filename_component(dossier_br "${br}" DIRECTORY)
    add_custom_command(
      OUTPUT "${br}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${dossier_br}"
      COMMAND ${BROTLI_PROGRAMME} --quality=11 --force --no-copy-stat "--output=${br}" "${source}"
      DEPENDS "${source}"
      COMMENT "Compression de ${nom}"
      VERBATIM)
    list(APPEND cles "/${nom}")
    list(APPEND compresses "${br}")
  endforeach()

  string(REPLACE ";" "|" cles_texte "${cles}")
  string(REPLACE ";" "|" compresses_texte "${compresses}")
  set(sortie "${travail}/actifs.cc")
  add_custom_command(
    OUTPUT "${sortie}"
    COMMAND ${CMAKE_COMMAND} "-DLS_ACTIFS_SORTIE=${sortie}" "-DLS_ACTIFS_FONCTION=${A_FONCTION}"
            "-DLS_ACTIFS_CLES=${cles_texte}" "-DLS_ACTIFS_BR=${compresses_texte}"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    DEPENDS ${compresses} "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    COMMENT "Fichiers embarqués de ${cible}"
    VERBATIM)
  target_sources(${cible} PRIVATE "${sortie}")
endfunction()
