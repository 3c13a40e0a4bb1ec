# The fuzz targets: name, source and what each links. Included by Fuzz/ (the
# libFuzzer executables of the fuzz build) and by Tests/FuzzRegression/ (the
# same entry functions run over every corpus and regression input).
set(FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(FUZZ_TARGETS processor_table type203 device_path nvme_inventory sata_inventory debug_messages
    storage_inventory)

set(FUZZ_SOURCE_processor_table ProcessorTableFuzz.cpp)
set(FUZZ_LIBS_processor_table ProcessorInfoSmmCode)
set(FUZZ_SOURCE_type203 Type203Fuzz.cpp)
set(FUZZ_LIBS_type203 StorageInventoryDxeCode)
set(FUZZ_SOURCE_device_path DevicePathFuzz.cpp)
set(FUZZ_LIBS_device_path KitDevicePathLib KitDxeMemoryAllocationLib KitUefiBootServicesTableLib KitPrintLib KitBaseLib
    KitBaseMemoryLib)
set(FUZZ_SOURCE_nvme_inventory NvmeInventoryFuzz.cpp)
set(FUZZ_LIBS_nvme_inventory StorageInventoryDxeCode)
set(FUZZ_SOURCE_sata_inventory SataInventoryFuzz.cpp)
set(FUZZ_LIBS_sata_inventory StorageInventoryDxeCode)
set(FUZZ_SOURCE_debug_messages DebugMessagesFuzz.cpp)
set(FUZZ_LIBS_debug_messages StorageInventoryDxeCode)
set(FUZZ_SOURCE_storage_inventory StorageInventoryFuzz.cpp)
set(FUZZ_LIBS_storage_inventory SmbiosDecodeCommand)

# fuzz_add_entry(<exe> <target>): the target's entry function and the shared
# checks in <exe>, with the libraries it drives.
function(fuzz_add_entry exe target)
  target_sources(${exe} PRIVATE ${FUZZ_DIR}/${FUZZ_SOURCE_${target}} ${FUZZ_DIR}/FuzzSupport.cpp)
  target_include_directories(${exe} PRIVATE ${FUZZ_DIR}
    ${PROJECT_SOURCE_DIR}/Universal/Smbios/StorageInventoryDxe ${PROJECT_SOURCE_DIR}/Universal/ProcessorInfoSmm)
  target_compile_options(${exe} PRIVATE -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers)
  target_link_libraries(${exe} PRIVATE ${FUZZ_LIBS_${target}} HostEmulator KitHostKit)
endfunction()
