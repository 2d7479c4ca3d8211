# What `cmake --install` puts beside the programs, and the Debian package made from it by
# `cpack -G DEB` (build it from the release preset: sanitizer runtimes must not be linked in).

set(ORV_APP_ID scalora)

if(TARGET scalora)
  install(TARGETS scalora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/dist/${ORV_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/dist/${ORV_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/dist/orvdb.1 ${PROJECT_SOURCE_DIR}/dist/orvfs.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME ${ORV_APP_ID})
set(CPACK_PACKAGE_VENDOR "Orvabase developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Orvabase developers <orvabase@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "catalogue of a collection of scale car models, with the Orvabase database tools")
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop catalogue of a collection of scale car models, kept in one database file of the\n\
embedded Orvabase engine. The package also holds the orvdb and orvfs command-line tools,\n\
which list, dump, import and check the tables and the files of such a database.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
# Dependencies come from the linked libraries through dpkg-shlibdeps, never typed by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_GENERATOR DEB)
include(CPack)
