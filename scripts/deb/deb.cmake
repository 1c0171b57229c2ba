# The Debian package (make deb: cpack -G DEB in a build configured with
# -DKX_DEB=ON -DCMAKE_INSTALL_PREFIX=/usr): man pages gzipped, the copyright
# file and the Debian changelog, the dependencies and recommends.
set(KX_DEB_MAINTAINER "Kestrix maintainers <kestrix@example.org>" CACHE STRING "The package's Maintainer field")
set(KX_DEB_RELEASE 1 CACHE STRING "The package's Debian revision")

# The compiler's notes (.comment) are of no use in the installed programs.
install(CODE "foreach(prog ${KX_PROGRAMS})
  execute_process(COMMAND objcopy --remove-section=.comment \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/\${prog} COMMAND_ERROR_IS_FATAL ANY)
endforeach()")

set(deb_gz)
foreach(page ${KX_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  string(REGEX MATCH "[0-9]$" section ${name})
  add_custom_command(OUTPUT ${page}.gz COMMAND gzip -9nc ${page} > ${page}.gz DEPENDS ${page} VERBATIM)
  install(FILES ${page}.gz DESTINATION share/man/man${section})
  list(APPEND deb_gz ${page}.gz)
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/scripts/deb/changelog.in ${CMAKE_BINARY_DIR}/deb/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/deb/changelog.Debian.gz
                   COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/deb/changelog.Debian > ${CMAKE_BINARY_DIR}/deb/changelog.Debian.gz
                   DEPENDS ${CMAKE_BINARY_DIR}/deb/changelog.Debian VERBATIM)
list(APPEND deb_gz ${CMAKE_BINARY_DIR}/deb/changelog.Debian.gz)
add_custom_target(deb_files ALL DEPENDS ${deb_gz})
install(FILES ${CMAKE_BINARY_DIR}/deb/changelog.Debian.gz ${CMAKE_SOURCE_DIR}/scripts/deb/copyright
        DESTINATION share/doc/kestrix)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KX_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KX_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KX_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "UFO sighting reports door for a BBS, with FidoNet exchange")
set(CPACK_PACKAGE_DESCRIPTION "Kestrix is a BBS door where callers read, search and enter UFO
sighting reports, with batch programs that exchange the sighting database
between boards over FidoNet netmail and echomail (kxposter, kxharvest,
kxanswer, kxrelay, kxsent), using binkd as the mailer and crashmail as the
tosser. A systemd timer runs a board's mail event.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zip, unzip, lrzsz, arj, lhasa, unar, binkd, crashmail")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
