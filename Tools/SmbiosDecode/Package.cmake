# The Debian package of the administrator's command (the package preset):
#   cmake --preset package && cmake --build --preset package
#   cpack --config build/package/CPackConfig.cmake
# makes build/package/storage-inventory_<version>_<arch>.deb, the version
# being debian/changelog's (Version.cmake), with the command
# (/usr/sbin/storage-inventory, the SmbiosDecode program under the name an
# administrator types), its man page, the administrator's page, the copyright
# file, the changelog, and the systemd service and timer that write the
# metrics for node-exporter's textfile collector. Its run-time dependencies
# are computed by dpkg-shlibdeps from the libraries the command links;
# nothing of the build (compilers, headers) is named.

# What the package's build uses beyond CMake, Ninja and clang (the preset's
# generator and compilers, which CMake itself checks). Without dpkg-dev,
# cpack would make a package without Depends and say nothing.
set(storage_inventory_build_programs
  dpkg-shlibdeps dpkg-dev   # the run-time dependencies (cpack)
  dpkg-buildflags dpkg-dev  # Debian's hardening flags
  file file                 # cpack finds the ELF files with it for dpkg-shlibdeps
  gzip gzip)                # the man page and the changelog
while(storage_inventory_build_programs)
  list(POP_FRONT storage_inventory_build_programs program package)
  find_program(STORAGE_INVENTORY_${program} ${program})
  if(NOT STORAGE_INVENTORY_${program})
    message(FATAL_ERROR "The package's build needs ${program}: install the Debian package ${package}")
  endif()
endwhile()
find_path(STORAGE_INVENTORY_JSON_HEADER nlohmann/json.hpp)
if(NOT STORAGE_INVENTORY_JSON_HEADER)
  message(FATAL_ERROR "The package's build needs nlohmann/json.hpp: install the Debian package nlohmann-json3-dev")
endif()

# Debian's hardening flags (fortified functions, stack protector, format
# checks, read-only relocations bound at start-up), as dpkg-buildflags gives
# them with every hardening feature on.
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${STORAGE_INVENTORY_dpkg-buildflags} --get ${kind}
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE flags
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(storage_inventory_${kind} UNIX_COMMAND "${flags}")
endforeach()
include(CheckPIESupported)
check_pie_supported()
foreach(target SmbiosDecode SmbiosDecodeCommand BlockDevices Type242Decoder)
  target_compile_options(${target} PRIVATE ${storage_inventory_CPPFLAGS} ${storage_inventory_CXXFLAGS})
  target_link_options(${target} PRIVATE ${storage_inventory_LDFLAGS})
endforeach()

set_target_properties(SmbiosDecode PROPERTIES OUTPUT_NAME storage-inventory)

# The release's place for a package's units: /lib/systemd/system on Debian 12,
# /usr/lib/systemd/system once /usr is merged (Debian 13, whose lintian calls
# /lib an aliased location); the man page names it.
file(STRINGS /etc/os-release os_codename REGEX "^VERSION_CODENAME=")
if(os_codename STREQUAL "VERSION_CODENAME=bookworm")
  set(STORAGE_INVENTORY_UNIT_DIR /lib/systemd/system)
else()
  set(STORAGE_INVENTORY_UNIT_DIR /usr/lib/systemd/system)
endif()

# The man page, made from its source with the version and date of the
# changelog, and the changelog itself, both compressed as Debian keeps them
# (-n: no name or time in the gzip header).
set(man_page ${CMAKE_CURRENT_BINARY_DIR}/storage-inventory.8)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/SmbiosDecode/storage-inventory.8.in ${man_page} @ONLY)
set(compressed)
foreach(source ${man_page} ${CMAKE_CURRENT_SOURCE_DIR}/SmbiosDecode/debian/changelog)
  get_filename_component(name ${source} NAME)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/package/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/package
    COMMAND ${STORAGE_INVENTORY_gzip} -9n -c ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${name}")
  list(APPEND compressed ${output})
endforeach()
add_custom_target(StorageInventoryPackageFiles ALL DEPENDS ${compressed})
list(GET compressed 0 man_page_gz)
list(GET compressed 1 changelog_gz)

set(doc share/doc/storage-inventory)
install(TARGETS SmbiosDecode RUNTIME DESTINATION sbin)
install(FILES ${man_page_gz} DESTINATION share/man/man8)
install(FILES ${PROJECT_SOURCE_DIR}/docs/reading-the-records.md ${CMAKE_CURRENT_SOURCE_DIR}/SmbiosDecode/debian/copyright
              ${changelog_gz} DESTINATION ${doc})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/SmbiosDecode/debian/storage-inventory.service
              ${CMAKE_CURRENT_SOURCE_DIR}/SmbiosDecode/debian/storage-inventory.timer
        DESTINATION ${STORAGE_INVENTORY_UNIT_DIR})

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
  "JSON, and writes Prometheus metrics for node-exporter's textfile collector,\n"
  "at boot and every 15 minutes through its systemd timer.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(STORAGE_INVENTORY_PACKAGE_MAINTAINER "${STORAGE_INVENTORY_MAINTAINER}" CACHE STRING
    "The package's Maintainer field (default: the maintainer of the changelog's first entry)")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${STORAGE_INVENTORY_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS prometheus-node-exporter)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/SmbiosDecode/debian/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/SmbiosDecode/debian/prerm ${CMAKE_CURRENT_SOURCE_DIR}/SmbiosDecode/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
