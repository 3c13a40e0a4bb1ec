# cmake -DFILE=<path> -P RequireOvmf.cmake: stops the firmware target with one
# line naming what to install when OVMF's SMM code image is missing.
if(NOT EXISTS "${FILE}")
  message(FATAL_ERROR "firmware: ${FILE} not found; install Debian's ovmf package (apt-get install ovmf) or set OVMF_CODE_SMM")
endif()
