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

# fw_module(<Name> SUBSYSTEM <n> DIR <dir> LIBS <libs...>)
#   efi:  <Name>.efi, PE32+ with the given subsystem and entry _ModuleEntryPoint.
#   host: <Name>Code (static library of the module's own sources, for unit
#         tests) and <Name> (a shared object the emulator loads afresh for each
#         run, exporting only the image entry and the host hooks).
function(fw_module name)
  cmake_parse_arguments(A "" "SUBSYSTEM;DIR" "SOURCES;LIBS" ${ARGN})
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
