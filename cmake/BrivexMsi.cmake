# The Windows installer: `cmake --build --preset windows --target msi` makes
# BrivexPrinter-<version>-x64.msi from the cross-built executable with wixl (Debian's
# WiX-compatible compiler; packaging/windows/build-msi.sh).
set(msi_script ${PROJECT_SOURCE_DIR}/packaging/windows/build-msi.sh)
set(msi_file ${PROJECT_BINARY_DIR}/BrivexPrinter-${BRIVEX_VERSION}-x64.msi)
add_custom_command(
  OUTPUT ${msi_file}
  COMMAND ${msi_script} $<TARGET_FILE:brivex-printer> ${BRIVEX_VERSION} ${msi_file}
  DEPENDS brivex-printer ${msi_script} ${PROJECT_SOURCE_DIR}/packaging/windows/brivex-printer.wxs
          "${PROJECT_SOURCE_DIR}/packaging/windows/Brivex Printer Manager.url"
          ${PROJECT_SOURCE_DIR}/src/resources/brivex-printer.ico
  COMMENT "Building the Windows installer BrivexPrinter-${BRIVEX_VERSION}-x64.msi"
  VERBATIM)
add_custom_target(msi DEPENDS ${msi_file})
