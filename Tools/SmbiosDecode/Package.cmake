# The Debian package of the administrator's command (the package preset):
#   cmake --preset package && cmake --build --preset package
#   cpack --config build/package/CPackConfig.cmake
# makes build/package/storage-inventory_<version>_<arch>.deb with the command
# (/usr/bin/storage-inventory, the SmbiosDecode program under the name an
# administrator types), its man page and the administrator's page. Its
# run-time dependencies are computed by dpkg-shlibdeps from the libraries the
# command links; nothing of the build (compilers, headers) is named.

set(STORAGE_INVENTORY_VERSION 1.0)
set_target_properties(SmbiosDecode PROPERTIES OUTPUT_NAME storage-inventory)

# The man page, compressed as Debian keeps man pages (-n: no name or time in it).
set(man_page ${CMAKE_CURRENT_BINARY_DIR}/storage-inventory.1.gz)
add_custom_command(OUTPUT ${man_page}
  COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/SmbiosDecode/storage-inventory.1 > ${man_page}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/SmbiosDecode/storage-inventory.1
  COMMENT "Compressing the man page storage-inventory.1")
add_custom_target(StorageInventoryManPage ALL DEPENDS ${man_page})

install(TARGETS SmbiosDecode RUNTIME DESTINATION bin)
install(FILES ${man_page} DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/docs/reading-the-records.md DESTINATION share/doc/storage-inventory)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME storage-inventory)
set(CPACK_PACKAGE_VERSION ${STORAGE_INVENTORY_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "drive inventory the firmware recorded (SMBIOS type 242)")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "storage-inventory prints the drive records that the platform firmware's\n"
  "storage inventory adds to the SMBIOS table at boot: one per NVMe controller\n"
  "and SATA drive, with serial, model, firmware, capacity, power-on hours,\n"
  "wear, health, power, form factor and the slot and device path the platform\n"
  "records for it. It reads this system's table or a dump, prints a table or\n"
  "JSON, and writes Prometheus metrics for node-exporter's textfile collector.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Platform firmware developers <firmware@localhost>")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS prometheus-node-exporter)
include(CPack)
