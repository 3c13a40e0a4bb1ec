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
    fw_library(${name}Code SOURCES ${srcs} LIBS ${A_LIBS})
    target_include_directories(${name}Code PUBLIC ${A_DIR})
    add_library(${name} SHARED ${PROJECT_SOURCE_DIR}/Kit/Library/HostModuleExports.cpp)
    target_compile_options(${name} PRIVATE ${FW_CXX_FLAGS})
    target_include_directories(${name} PRIVATE ${FW_INCLUDE_DIRS})
    target_link_libraries(${name} PRIVATE -Wl,--whole-archive ${name}Code -Wl,--no-whole-archive ${A_LIBS} KitHostKit)
    target_link_options(${name} PRIVATE
      -Wl,-Bsymbolic -Wl,--no-undefined-version
      -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/host-module.map
      -Wl,-u,_ModuleEntryPoint -Wl,-u,HostKitSetHooks)
    set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/modules)
  endif()
endfunction()
