# Helpers that build the kit libraries and the firmware modules the same way
# for both builds. Only this file and the toolchain file know which build is
# running; firmware sources never test it.

set(FW_INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/Kit/Include ${PROJECT_SOURCE_DIR}/Include)

# Flags of every firmware translation unit (kit, libraries, modules).
set(FW_CXX_FLAGS
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-strict-aliasing -Wall -Wextra -Werror -Wno-unused-parameter
  -Wno-missing-field-initializers)
if(FW_EFI)
  list(APPEND FW_CXX_FLAGS -mno-red-zone -fno-stack-protector -mno-stack-arg-probe
       -fshort-wchar -fno-asynchronous-unwind-tables
       # Size first: every function and datum in a section of its own, so that
       # the linker's /opt:ref drops what no image reaches, and the whole image
       # optimised at link time (lld-link runs the LTO back end on the bitcode).
       -Oz -ffunction-sections -fdata-sections -flto)
else()
  list(APPEND FW_CXX_FLAGS -fvisibility=hidden)
endif()

# The DevicePathLib instance the images link (FW_DEVICE_PATH_LIB):
#   Protocol  converts through the platform's device-path text protocols
#             (Kit/Library/DevicePathLibTextProtocol), the default;
#   BuiltIn   converts with the kit's own code (Kit/Library/DevicePathLib).
# Host unit tests that link a module's sources in-process always get the
# built-in conversions; the module image the emulator loads gets the chosen one.
set(FW_DEVICE_PATH_TEXT Protocol CACHE STRING "DevicePathLib instance of the images: Protocol or BuiltIn")
set_property(CACHE FW_DEVICE_PATH_TEXT PROPERTY STRINGS Protocol BuiltIn)
if(FW_DEVICE_PATH_TEXT STREQUAL "Protocol")
  set(FW_DEVICE_PATH_LIB KitDevicePathLibTextProtocol)
elseif(FW_DEVICE_PATH_TEXT STREQUAL "BuiltIn")
  set(FW_DEVICE_PATH_LIB KitDevicePathLib)
else()
  message(FATAL_ERROR "FW_DEVICE_PATH_TEXT is Protocol or BuiltIn, not '${FW_DEVICE_PATH_TEXT}'")
endif()

# fw_kit_library(<Folder>): Kit/Library/<Folder> as static library Kit<Folder>.
# Files ending in Host.cpp belong to the host build only, files ending in
# Efi.cpp to the firmware build only.
function(fw_add_sources_dir out dir)
  file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(kept)
  foreach(f ${all})
    if(FW_EFI AND f MATCHES "Host\\.cpp$")
      continue()
    endif()
    if(NOT FW_EFI AND f MATCHES "Efi\\.cpp$")
      continue()
    endif()
    list(APPEND kept ${f})
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

function(fw_library name)
  cmake_parse_arguments(A "" "DIR" "SOURCES;LIBS" ${ARGN})
  set(srcs ${A_SOURCES})
  if(A_DIR)
    fw_add_sources_dir(dsrcs ${A_DIR})
    list(APPEND srcs ${dsrcs})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${FW_INCLUDE_DIRS} ${A_DIR})
  target_compile_options(${name} PRIVATE ${FW_CXX_FLAGS})
  if(A_LIBS)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
endfunction()

# fw_module(<Name> SUBSYSTEM <n> DIR <dir> LIBS <libs...>
#           [FFS driver|smm|application GUID <file guid> [DEPEX <expression file>]])
#   efi:  <Name>.efi, PE32+ with the given subsystem and entry _ModuleEntryPoint;
#         with FFS also <Name>.ffs in the default build (see fw_ffs).
#   host: <Name>Code (static library of the module's own sources, for unit
#         tests) and <Name> (a shared object the emulator loads afresh for each
#         run, exporting only the image entry and the host hooks).
function(fw_module name)
  cmake_parse_arguments(A "" "SUBSYSTEM;DIR;FFS;GUID;DEPEX" "SOURCES;LIBS" ${ARGN})
  set(srcs ${A_SOURCES})
  if(A_DIR)
    fw_add_sources_dir(dsrcs ${A_DIR})
    list(APPEND srcs ${dsrcs})
  endif()
  if(FW_EFI)
    add_executable(${name} ${srcs})
    target_include_directories(${name} PRIVATE ${FW_INCLUDE_DIRS} ${A_DIR})
    target_compile_options(${name} PRIVATE ${FW_CXX_FLAGS})
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    set_target_properties(${name} PROPERTIES
      LINK_FLAGS "/subsystem:${A_SUBSYSTEM} /entry:_ModuleEntryPoint"
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    if(A_FFS)
      set(depex_arg)
      if(A_DEPEX)
        set(depex_arg DEPEX ${A_DEPEX})
      endif()
      fw_ffs(${name} TYPE ${A_FFS} GUID ${A_GUID} ${depex_arg} ALL)
    endif()
  else()
    # The module's objects once; <Name>Code links them with the built-in
    # DevicePathLib, the image with the instance FW_DEVICE_PATH_LIB names.
    set(code_libs ${A_LIBS})
    list(TRANSFORM code_libs REPLACE "^${FW_DEVICE_PATH_LIB}$" KitDevicePathLib)
    add_library(${name}Objects OBJECT ${srcs})
    target_include_directories(${name}Objects PUBLIC ${FW_INCLUDE_DIRS} ${A_DIR})
    target_compile_options(${name}Objects PRIVATE ${FW_CXX_FLAGS})
    add_library(${name}Code STATIC $<TARGET_OBJECTS:${name}Objects>)
    target_include_directories(${name}Code PUBLIC ${FW_INCLUDE_DIRS} ${A_DIR})
    target_link_libraries(${name}Code PUBLIC ${code_libs})
    add_library(${name} SHARED ${PROJECT_SOURCE_DIR}/Kit/Library/HostModuleExports.cpp $<TARGET_OBJECTS:${name}Objects>)
    target_compile_options(${name} PRIVATE ${FW_CXX_FLAGS})
    target_include_directories(${name} PRIVATE ${FW_INCLUDE_DIRS})
    target_link_libraries(${name} PRIVATE ${A_LIBS} KitHostKit)
    target_link_options(${name} PRIVATE
      -Wl,-Bsymbolic -Wl,--no-undefined-version
      -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/host-module.map
      -Wl,-u,_ModuleEntryPoint -Wl,-u,HostKitSetHooks)
    set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/modules)
  endif()
endfunction()

# fw_ffs(<Name> TYPE driver|smm|application GUID <file guid> [DEPEX <expression file>]
#        [OUTPUT <stem>] [ALL])
#   efi only: compiles the dependency expression (the text a module manifest's
#   [Depex] section holds) to ${CMAKE_BINARY_DIR}/<stem>.depex and wraps
#   <Name>.efi into the FFS file ${CMAKE_BINARY_DIR}/<stem>.ffs (PE32, DXE or
#   SMM dependency, user-interface and version sections) with Tools/fvtool,
#   named by the module's file GUID. <stem> is <Name> unless OUTPUT gives
#   another (a second FFS file of one image, with another expression). An
#   application file has no dependency section. Target <stem>Ffs; part of the
#   default build with ALL. GUID names in the expression come from the headers
#   of FW_DEPEX_INCLUDE_DIRS.
set(FW_FVTOOL ${PROJECT_SOURCE_DIR}/Tools/fvtool)
# The tool is a package: its rules depend on every module of it.
file(GLOB FW_FVTOOL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/Tools/fvtool/*.py)
set(FW_DEPEX_INCLUDE_DIRS ${FW_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/Platform/Qemu)
set(FW_FFS_VERSION "1.0")
if(FW_EFI)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()
function(fw_ffs name)
  cmake_parse_arguments(A "ALL" "TYPE;GUID;DEPEX;OUTPUT" "" ${ARGN})
  if(NOT FW_EFI)
    return()
  endif()
  set(stem ${name})
  if(A_OUTPUT)
    set(stem ${A_OUTPUT})
  endif()
  set(ffs ${CMAKE_BINARY_DIR}/${stem}.ffs)
  # An application's file has no dependency expression; a driver's has one.
  set(depex_args)
  set(depex_file)
  if(A_TYPE STREQUAL "application")
    if(NOT A_GUID OR A_DEPEX)
      message(FATAL_ERROR "fw_ffs(${name}): an application takes GUID and no DEPEX")
    endif()
  else()
    if(NOT A_TYPE OR NOT A_GUID OR NOT A_DEPEX)
      message(FATAL_ERROR "fw_ffs(${name}): TYPE, GUID and DEPEX are required")
    endif()
    if(A_TYPE STREQUAL "driver")
      set(phase dxe)
    elseif(A_TYPE STREQUAL "smm")
      set(phase smm)
    else()
      message(FATAL_ERROR "fw_ffs(${name}): TYPE is driver, smm or application, not ${A_TYPE}")
    endif()
    get_filename_component(expression ${A_DEPEX} ABSOLUTE)
    set(includes)
    set(headers)
    foreach(d ${FW_DEPEX_INCLUDE_DIRS})
      list(APPEND includes --include ${d})
      file(GLOB_RECURSE h CONFIGURE_DEPENDS ${d}/*.h)
      list(APPEND headers ${h})
    endforeach()
    set(depex_file ${CMAKE_BINARY_DIR}/${stem}.depex)
    add_custom_command(OUTPUT ${depex_file}
      COMMAND ${Python3_EXECUTABLE} ${FW_FVTOOL} depex --phase ${phase} ${includes} ${expression} -o ${depex_file}
      DEPENDS ${expression} ${headers} ${FW_FVTOOL_SOURCES}
      COMMENT "Dependency expression of ${stem}"
      VERBATIM)
    set(depex_args --depex ${depex_file})
  endif()
  add_custom_command(OUTPUT ${ffs}
    COMMAND ${Python3_EXECUTABLE} ${FW_FVTOOL} ffs --type ${A_TYPE} --guid ${A_GUID} --pe32 $<TARGET_FILE:${name}>
            ${depex_args} --ui ${name} --version ${FW_FFS_VERSION} -o ${ffs}
    DEPENDS ${name} ${depex_file} ${FW_FVTOOL_SOURCES}
    COMMENT "FFS file of ${stem}"
    VERBATIM)
  # What the file is made of, for the package's binary module manifests
  # (cmake/Edk2Package.cmake): image target, file type, file GUID, compiled
  # expression (none for an application).
  set_property(GLOBAL PROPERTY FW_FFS_${stem} "${name};${A_TYPE};${A_GUID};${depex_file}")
  if(A_ALL)
    add_custom_target(${stem}Ffs ALL DEPENDS ${ffs})
  else()
    add_custom_target(${stem}Ffs DEPENDS ${ffs})
  endif()
endfunction()
