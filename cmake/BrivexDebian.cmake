# The Debian package: `cmake --build --preset release --target package` makes
# brivex-printer_<version>_amd64.deb with CPack's DEB generator. The install rules
# below describe the package's tree from the root of the file system; the maintainer
# scripts, copyright and manual page are in packaging/debian. lintian finds no error
# and no warning in it, so it carries no overrides.
set(BRIVEX_PACKAGE_MAINTAINER "Brivex <support@brivex.com>" CACHE STRING "Maintainer field of the Debian package")
set(BRIVEX_PACKAGE_HOMEPAGE "https://www.brivex.com" CACHE STRING "Homepage field of the Debian package")

set(deb_src ${PROJECT_SOURCE_DIR}/packaging/debian)
set(deb_gen ${PROJECT_BINARY_DIR}/packaging/debian)
file(MAKE_DIRECTORY ${deb_gen})

# Written only when the text changed, so a new configure does not rebuild the package.
function(brivex_write_if_changed path text)
  file(WRITE ${path}.new "${text}")
  configure_file(${path}.new ${path} COPYONLY)
endfunction()

# The unit comes from the template -install's unit comes from (src/service).
set(unit_template ${PROJECT_SOURCE_DIR}/src/service/brivex-printer.service.in)
file(READ ${unit_template} unit)
string(REPLACE "@ORIGIN@" "Installed by the brivex-printer package; removed with it." unit "${unit}")
string(REPLACE "@EXEC_START@" "/usr/bin/brivex-printer" unit "${unit}")
brivex_write_if_changed(${deb_gen}/brivex-printer.service "${unit}")

# Debian wants the changelog and the manual page compressed with gzip -9n (no name or
# time stamp inside, so the same input gives the same bytes).
execute_process(COMMAND date -u -R -d "${BRIVEX_BUILD_TIME_VALUE}" OUTPUT_VARIABLE changelog_date
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
brivex_write_if_changed(${deb_gen}/changelog "brivex-printer (${BRIVEX_VERSION}) stable; urgency=medium

  * Brivex Printer ${BRIVEX_VERSION}.

 -- ${BRIVEX_PACKAGE_MAINTAINER}  ${changelog_date}
")
foreach(pair "changelog;${deb_gen}/changelog" "brivex-printer.1;${deb_src}/brivex-printer.1")
  list(GET pair 0 name)
  list(GET pair 1 source)
  execute_process(COMMAND gzip -9n -c ${source} OUTPUT_FILE ${deb_gen}/${name}.gz COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${unit_template} ${deb_src}/brivex-printer.1)

install(TARGETS brivex-printer RUNTIME DESTINATION usr/bin)
install(FILES ${deb_gen}/brivex-printer.service DESTINATION lib/systemd/system)
install(FILES ${deb_src}/copyright ${deb_gen}/changelog.gz DESTINATION usr/share/doc/brivex-printer)
install(FILES ${deb_gen}/brivex-printer.1.gz DESTINATION usr/share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brivex-printer)
# `cpack -R <version>` packs the same tree under another version (the upgrade test).
set(CPACK_PACKAGE_VERSION ${BRIVEX_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_CONTACT "${BRIVEX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BRIVEX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${BRIVEX_PACKAGE_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "restaurant printing agent for the Brivex ordering platform")
set(CPACK_PACKAGE_DESCRIPTION
    "Brivex Printer receives a restaurant's orders from the Brivex platform as they\n"
    "arrive and prints customer receipts and kitchen tickets on the restaurant's\n"
    "receipt printers, through CUPS or directly over the network (ESC/POS on port\n"
    "9100).\n"
    "\n"
    "It runs as the systemd service brivex-printer and serves its management\n"
    "interface, Brivex Printer Manager, at http://localhost:9700, where the\n"
    "restaurant signs in and sets up its printers.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# Dependencies from the executable's libraries; CUPS for local printers, which a
# kitchen with network printers only can do without.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS cups)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${deb_src}/postinst ${deb_src}/prerm ${deb_src}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
