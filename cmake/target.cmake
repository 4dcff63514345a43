# Target build: the flashable image for the STM32H750.
enable_testing()

# ------------------------------------------------------------------ image
# Debug information for a debugger attached to the image (counter-sim --gdb,
# or a probe on the board): it stays in the ELF file; the code and the
# flashed bytes are the same without it.
# Source paths in it are relative to the checkout (a debugger started there
# finds the sources), so the image does not depend on where it was built.
target_compile_options(firmware PRIVATE -g)
target_compile_options(platform INTERFACE -g -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
# The capture path's variables live in one section, so the compiler reaches
# them all from one base address instead of loading each address from a
# literal (about a tenth fewer instructions per strobe, the same arithmetic).
# Loads stay where the source puts them (no scheduling, no moving of a
# single-use load to its use or into the branch that uses it), so that
# neighbours in memory loaded together become one paired load.
set_source_files_properties(${CMAKE_SOURCE_DIR}/Src/F2_messung_reg.cpp PROPERTIES COMPILE_OPTIONS "-fno-data-sections;-fno-zero-initialized-in-bss;-fno-schedule-insns;-fno-schedule-insns2;-fno-tree-ter;-fno-tree-sink")
# The firmware library is linked whole: a handler that nothing else references
# must still replace its weak default in the vector table. Unused code is
# dropped by --gc-sections.
set(LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/Startup/stm32h750_flash.ld)
add_executable(firmware.elf ${CMAKE_SOURCE_DIR}/Startup/vector_table_stm32h750xx.cpp)
target_link_libraries(firmware.elf PRIVATE platform -Wl,--whole-archive firmware -Wl,--no-whole-archive)
target_compile_options(firmware.elf PRIVATE -funsigned-char)
# Our own reset path and memory layout instead of the C library's. Linked by
# the C driver: the firmware uses no exceptions, RTTI or thread-safe statics
# and needs no C++ library.
set_target_properties(firmware.elf PROPERTIES LINKER_LANGUAGE C)
target_link_options(firmware.elf PRIVATE
  -T${LINKER_SCRIPT} -nostartfiles
  -Wl,-Map=${CMAKE_BINARY_DIR}/firmware.map -Wl,--cref)
set_target_properties(firmware.elf PROPERTIES LINK_DEPENDS ${LINKER_SCRIPT})
add_custom_command(TARGET firmware.elf POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary firmware.elf firmware.bin
  COMMAND ${CMAKE_OBJCOPY} -O ihex firmware.elf firmware.hex
  COMMAND ${CMAKE_SIZE} firmware.elf
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  BYPRODUCTS ${CMAKE_BINARY_DIR}/firmware.bin ${CMAKE_BINARY_DIR}/firmware.hex
  VERBATIM)

# ------------------------------------------------------------ image tests
foreach(check vector_table default_handlers memory_layout no_heap fpu_before_use ref_offset)
  add_test(NAME image_${check}
    COMMAND ${CMAKE_COMMAND} -DCHECK=${check} -DELF=$<TARGET_FILE:firmware.elf> -DREF_OFFSET_HZ=${COUNTER_REF_OFFSET_HZ}
            -DNM=${CMAKE_NM} -DOBJDUMP=${CMAKE_OBJDUMP}
            -DOBJCOPY=${CMAKE_OBJCOPY} -DREADELF=${CMAKE_READELF}
            -P ${CMAKE_SOURCE_DIR}/tests/image/check_image.cmake)
  set_tests_properties(image_${check} PROPERTIES TIMEOUT 10)  # each well under a second
endforeach()
add_test(NAME image_no_fused_multiply_add
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DPATTERN=vfma|vfms|vfnma|vfnms
          -DOBJECTS=$<TARGET_FILE:firmware.elf>
          -P ${CMAKE_SOURCE_DIR}/cmake/check_no_fma.cmake)
set_tests_properties(image_no_fused_multiply_add PROPERTIES TIMEOUT 10)

# The regression's object must contain no fused multiply-add instruction.
add_test(NAME target_regression_has_no_fused_multiply_add
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DPATTERN=vfma|vfms|vfnma|vfnms
          -DOBJECTS=$<TARGET_OBJECTS:firmware_regression_object>
          -P ${CMAKE_SOURCE_DIR}/cmake/check_no_fma.cmake)
set_tests_properties(target_regression_has_no_fused_multiply_add PROPERTIES TIMEOUT 10)
add_library(firmware_regression_object OBJECT ${CMAKE_SOURCE_DIR}/Src/F2_messung_reg.cpp)
target_link_libraries(firmware_regression_object PRIVATE platform)
target_compile_options(firmware_regression_object PRIVATE -funsigned-char)
include(cmake/test_images.cmake)
include(cmake/emulator_tests.cmake)
