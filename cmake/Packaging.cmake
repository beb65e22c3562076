# The Debian package: `cpack -G DEB` in a build tree (scripts/package uses the release one)
# makes tavo-study-games_<version>_amd64.deb with the three programs, the carried games
# database and the desktop files. Depends is computed from the programs' shared libraries.
set(CPACK_PACKAGE_NAME "tavo-study-games")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Tavo Study Games")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Study professional Go games by guessing their moves")
set(CPACK_PACKAGE_CONTACT "Tavo Study Games maintainers <maintainers@tavo-study-games.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "games")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own dialogs (the file chooser) in Ukrainian; libraries alone do not pull it in.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Study professional Go games by guessing their moves
 Tavo Study Games replays professional games of Go and asks for each next move on a
 book-style diagram board and a replay board, with hint regions, three study modes,
 spaced-repetition series, a deck of missed moves, statistics and a local games database
 filled from SGF files, folders and ZIP archives. The package also holds tavo-study-cli
 and the reference study server tavo-study-server.")

include(CPack)
