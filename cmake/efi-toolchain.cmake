# PE32+ (x86-64 UEFI) images: clang++ for a COFF target, linked by lld-link
# with no default libraries. Nothing from a host C library reaches the images.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(FW_EFI ON CACHE BOOL "Build PE32+ UEFI images" FORCE)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
# CMake applies *_COMPILER_TARGET only on platforms it knows, so the target
# is also given as a flag.
set(CMAKE_C_COMPILER_TARGET x86_64-unknown-windows)
set(CMAKE_CXX_COMPILER_TARGET x86_64-unknown-windows)
set(CMAKE_C_FLAGS_INIT "--target=x86_64-unknown-windows")
set(CMAKE_CXX_FLAGS_INIT "--target=x86_64-unknown-windows")
set(CMAKE_AR llvm-ar CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB llvm-ranlib CACHE FILEPATH "" FORCE)
set(CMAKE_LINKER lld-link CACHE FILEPATH "" FORCE)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# CMake sets no dependency-file flags for a Generic system; without them Ninja
# would not rebuild an object when only a header it includes changed.
set(CMAKE_DEPFILE_FLAGS_C "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")

# Images are linked directly by lld-link; per-image flags (subsystem, entry)
# come from the target's LINK_FLAGS. /opt:ref drops unreferenced sections,
# /opt:icf folds identical ones; base relocations stay (no /fixed).
# Read-only data joins the code section (both are read-only), so an image
# pads one section to the file alignment instead of two.
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_LINKER> /nologo /nodefaultlib /machine:x64 /opt:ref /opt:icf /merge:.rdata=.text /debug:none <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES> /out:<TARGET>")
set(CMAKE_EXECUTABLE_SUFFIX_CXX ".efi")
