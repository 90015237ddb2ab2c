# The built-in configuration as a generated C++ source.
#
#   ls_configuration(<sortie.cc> VERSION <v> FLUX <url> NON_SECURISE <ON|OFF>
#                    (CLE <base64> | CLE_FICHIER <minisign .pub made at build time>)
#                    [PUBLICATION <base64>] [DEPENDS <fichiers>...])
#
# config/lanceur.json.in gets the values substituted and is embedded as a raw
# string. With CLE_FICHIER the public key is read when the source is generated,
# so a key pair made during the build (tests, demo) never needs a configure step.
# This file is also the generator, run by CMake in script mode.

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED LS_CONF_SORTIE)
  if(LS_CONF_CLE_FICHIER)
    # Base64 of the whole .pub file, as the configuration carries it.
    execute_process(COMMAND base64 -w0 "${LS_CONF_CLE_FICHIER}" OUTPUT_VARIABLE LS_CLE_PUBLIQUE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "base64 a échoué sur ${LS_CONF_CLE_FICHIER}")
    endif()
  else()
    set(LS_CLE_PUBLIQUE "${LS_CONF_CLE}")
  endif()
  set(LS_VERSION "${LS_CONF_VERSION}")
  set(LS_URL_FLUX "${LS_CONF_FLUX}")
  if(LS_CONF_NON_SECURISE)
    set(LS_FLUX_NON_SECURISE_JSON true)
  else()
    set(LS_FLUX_NON_SECURISE_JSON false)
  endif()
  configure_file("${LS_CONF_MODELE_JSON}" "${LS_CONF_SORTIE}.json" @ONLY)
  file(READ "${LS_CONF_SORTIE}.json" LS_CONFIGURATION_JSON)
  set(LS_HOTE_SERVEUR "${LS_CONF_HOTE}")
  set(LS_CLE_PUBLICATION "${LS_CONF_PUBLICATION}")
  configure_file("${LS_CONF_MODELE_CC}" "${LS_CONF_SORTIE}" @ONLY)
  return()
endif()

function(ls_configuration sortie)
  cmake_parse_arguments(C "" "VERSION;FLUX;NON_SECURISE;CLE;CLE_FICHIER;PUBLICATION" "DEPENDS" ${ARGN})
  set(cle_arg "-DLS_CONF_CLE=${C_CLE}")
  if(C_CLE_FICHIER)
    set(cle_arg "-DLS_CONF_CLE_FICHIER=${C_CLE_FICHIER}")
  endif()
  add_custom_command(
    OUTPUT ${sortie}
    COMMAND ${CMAKE_COMMAND}
            -DLS_CONF_SORTIE=${sortie}
            -DLS_CONF_VERSION=${C_VERSION}
            -DLS_CONF_FLUX=${C_FLUX}
            -DLS_CONF_NON_SECURISE=${C_NON_SECURISE}
            ${cle_arg}
            -DLS_CONF_HOTE=${LS_HOTE_SERVEUR}
            -DLS_CONF_PUBLICATION=${C_PUBLICATION}
            -DLS_CONF_MODELE_JSON=${CMAKE_SOURCE_DIR}/config/lanceur.json.in
            -DLS_CONF_MODELE_CC=${CMAKE_SOURCE_DIR}/src/application/configuration_integree.cc.in
            -P ${CMAKE_SOURCE_DIR}/cmake/configuration.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/config/lanceur.json.in ${CMAKE_SOURCE_DIR}/src/application/configuration_integree.cc.in
            ${CMAKE_SOURCE_DIR}/cmake/configuration.cmake ${C_CLE_FICHIER} ${C_DEPENDS}
    COMMENT "Configuration intégrée ${sortie}"
    VERBATIM)
endfunction()
