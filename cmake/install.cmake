# What `cmake --install` puts where, and the Debian package CPack makes of
# it: the programs in bin, the studio's page and the examples under
# share/glimra, the README with the documentation.
include(GNUInstallDirs)

install(TARGETS glimra glimra-check glimra-calc glimra-remote glimra-record glimra-studio
                glimra-farm glimra-model glimra-musicgen glimra-fontgen glimra-assetgen
                glimra-modelgen
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/tools/studio/page/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/glimra/studio)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/glimra/examples)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glimra)
set(CPACK_PACKAGE_VENDOR "Glimra developers")
set(CPACK_PACKAGE_CONTACT "Glimra developers <glimra@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Real-time demo engine driven by .glm scripts, with its studio and export tools")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The libraries come from what the programs link; the tools they start
# are recommended, as playing a demo needs none of them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg, xvfb")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "chromium, slurm-client")
# Quick to build and read by every dpkg.
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
