# Lookup and decoding of the packaged page files (no GTK), and the build-time
# embedding function. Included from src/socle/CMakeLists.txt; the shell
# (ls_coquille) and the launcher executable link ls_actifs.
include_guard(GLOBAL)
include(${CMAKE_SOURCE_DIR}/cmake/actifs.cmake)

add_library(ls_actifs STATIC ${CMAKE_CURRENT_LIST_DIR}/actifs.cc)
target_link_libraries(ls_actifs PUBLIC ls_socle PkgConfig::BROTLI)
