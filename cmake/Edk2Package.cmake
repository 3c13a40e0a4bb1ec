# The EDK2 package NorvPlatformPkg as a platform copies it into its tree,
# assembled by the efi build in ${CMAKE_BINARY_DIR}/NorvPlatformPkg/ (target
# Edk2Package, part of the default build):
#   every file of the source folder NorvPlatformPkg/ (the package's
#   declarations, the DSC and FDF fragments, the reference platform code),
#   the public headers in ${CMAKE_BINARY_DIR}/Include/ beside it (the DEC's
#   ../Include), and
#   Binaries/<Image>/ for each product module: its .efi, the dependency
#   expressions the build compiled for it and one binary module manifest
#   (INF) per FFS file of the image. File GUID, module type and expression of
#   each INF are the ones fw_ffs was given for that FFS file, so that an EDK2
#   build makes the file the project's build/efi/<stem>.ffs is.

set(EDK2_PACKAGE_SOURCE_DIR ${PROJECT_SOURCE_DIR}/NorvPlatformPkg)
set(EDK2_PACKAGE_DIR ${CMAKE_BINARY_DIR}/NorvPlatformPkg)
# The FFS files that have a binary module manifest: both inventory files
# (today's expression, and the gated one for a platform with the storage
# connect helper), the SMM driver and the helper's driver and application.
set(EDK2_PACKAGE_FFS StorageInventoryDxe StorageInventoryDxe.Gated ProcessorInfoSmm
    StorageConnectDxe StorageConnectSysPrep)

set(edk2_package_outputs)

# The package's own files, copied as they are.
file(GLOB_RECURSE edk2_package_sources CONFIGURE_DEPENDS RELATIVE ${EDK2_PACKAGE_SOURCE_DIR}
     ${EDK2_PACKAGE_SOURCE_DIR}/*)
foreach(f ${edk2_package_sources})
  add_custom_command(OUTPUT ${EDK2_PACKAGE_DIR}/${f}
    COMMAND ${CMAKE_COMMAND} -E copy ${EDK2_PACKAGE_SOURCE_DIR}/${f} ${EDK2_PACKAGE_DIR}/${f}
    DEPENDS ${EDK2_PACKAGE_SOURCE_DIR}/${f}
    VERBATIM)
  list(APPEND edk2_package_outputs ${EDK2_PACKAGE_DIR}/${f})
endforeach()

# The public headers beside the package, where its DEC's ../Include finds
# them: a platform copies both folders into its workspace.
file(GLOB_RECURSE edk2_package_headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/Include
     ${PROJECT_SOURCE_DIR}/Include/*.h)
foreach(f ${edk2_package_headers})
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/Include/${f}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/Include/${f} ${CMAKE_BINARY_DIR}/Include/${f}
    DEPENDS ${PROJECT_SOURCE_DIR}/Include/${f}
    VERBATIM)
  list(APPEND edk2_package_outputs ${CMAKE_BINARY_DIR}/Include/${f})
endforeach()

# fw_edk2_binary_inf(<stem>): Binaries/<Image>/<stem without dots>.inf for the
# FFS file <stem>.ffs, with copies of the image and of the file's expression.
function(fw_edk2_binary_inf stem)
  get_property(ffs GLOBAL PROPERTY FW_FFS_${stem})
  if(NOT ffs)
    message(FATAL_ERROR "Edk2Package: no FFS file ${stem} (fw_ffs records each one)")
  endif()
  list(GET ffs 0 image)
  list(GET ffs 1 type)
  list(GET ffs 2 guid)
  list(GET ffs 3 depex)
  set(dir ${EDK2_PACKAGE_DIR}/Binaries/${image})
  string(REPLACE "." "" inf_name ${stem})
  set(pi_version)
  if(type STREQUAL "driver")
    set(module_type DXE_DRIVER)
    set(depex_type DXE_DEPEX)
  elseif(type STREQUAL "smm")
    # PI 1.10: an SMM driver of a PI module, which an SMM volume takes (an
    # older version makes it a Framework SMM module that EDK2 refuses there).
    set(module_type DXE_SMM_DRIVER)
    set(depex_type SMM_DEPEX)
    set(pi_version "  PI_SPECIFICATION_VERSION       = 0x0001000A\n")
  else()
    set(module_type UEFI_APPLICATION)
  endif()
  set(binaries "  PE32|${image}.efi\n")
  set(contents "the PE32+ image")
  set(outputs)
  if(depex)
    get_filename_component(depex_name ${depex} NAME)
    string(APPEND binaries "  ${depex_type}|${depex_name}\n")
    set(contents "the PE32+ image and its compiled dependency expression")
    add_custom_command(OUTPUT ${dir}/${depex_name}
      COMMAND ${CMAKE_COMMAND} -E copy ${depex} ${dir}/${depex_name}
      DEPENDS ${depex}
      VERBATIM)
    list(APPEND outputs ${dir}/${depex_name})
  endif()
  file(GENERATE OUTPUT ${dir}/${inf_name}.inf CONTENT
"## @file
#  ${image} (${stem}.ffs of the efi build) as a binary module:
#  ${contents}. Made by the build; not to be edited.
##

[Defines]
  INF_VERSION                    = 0x00010005
  BASE_NAME                      = ${image}
  FILE_GUID                      = ${guid}
  MODULE_TYPE                    = ${module_type}
  VERSION_STRING                 = ${FW_FFS_VERSION}
${pi_version}
[Binaries.X64]
${binaries}")
  list(APPEND outputs ${dir}/${inf_name}.inf)
  set(edk2_package_outputs ${edk2_package_outputs} ${outputs} PARENT_SCOPE)
endfunction()

# Each image is copied once, beside the manifests that name it.
set(edk2_package_images)
foreach(stem ${EDK2_PACKAGE_FFS})
  fw_edk2_binary_inf(${stem})
  get_property(ffs GLOBAL PROPERTY FW_FFS_${stem})
  list(GET ffs 0 image)
  if(NOT image IN_LIST edk2_package_images)
    list(APPEND edk2_package_images ${image})
    set(copy ${EDK2_PACKAGE_DIR}/Binaries/${image}/${image}.efi)
    add_custom_command(OUTPUT ${copy}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${image}> ${copy}
      DEPENDS ${image}
      VERBATIM)
    list(APPEND edk2_package_outputs ${copy})
  endif()
endforeach()

add_custom_target(Edk2Package ALL DEPENDS ${edk2_package_outputs})
