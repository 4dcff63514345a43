# Purpose-built images for the tests of the emulated core, for what the
# firmware image cannot show: interrupts between the accesses of one block,
# FP state across interrupts, handlers that fault on a load and on a store,
# loops that only look idle, code in RAM. Each has its own main and handlers
# on the firmware's reset path, vector table and memory layout (the firmware
# library supplies the reset path and the core handlers; nothing else of it
# is pulled in).
set(TEST_IMAGE_DIR ${CMAKE_BINARY_DIR}/test_images)
add_library(test_image_common OBJECT
  ${CMAKE_SOURCE_DIR}/Startup/vector_table_stm32h750xx.cpp
  ${CMAKE_SOURCE_DIR}/tests/emu/images/quiet_handlers.cpp)
target_link_libraries(test_image_common PRIVATE platform)

foreach(image access_preemption fp_context handler_fault masks_and_monitor ram_and_idle store_fault wfi_sleep)
  set(source ${image})
  if(image STREQUAL store_fault)
    set(source handler_fault)  # the same handler, faulting on a store
  endif()
  add_executable(${image}.elf ${CMAKE_SOURCE_DIR}/tests/emu/images/${source}.cpp)
  target_link_libraries(${image}.elf PRIVATE test_image_common firmware)
  target_compile_options(${image}.elf PRIVATE -funsigned-char)
  set_target_properties(${image}.elf PROPERTIES
    LINKER_LANGUAGE C
    RUNTIME_OUTPUT_DIRECTORY ${TEST_IMAGE_DIR}
    LINK_DEPENDS ${LINKER_SCRIPT})
  target_link_options(${image}.elf PRIVATE
    -T${LINKER_SCRIPT} -nostartfiles -Wl,-Map=${TEST_IMAGE_DIR}/${image}.map)
  add_custom_command(TARGET ${image}.elf POST_BUILD
    COMMAND ${CMAKE_SIZE} ${image}.elf
    WORKING_DIRECTORY ${TEST_IMAGE_DIR}
    VERBATIM)
endforeach()
target_compile_definitions(store_fault.elf PRIVATE FAULT_ON_STORE)

# The measurement module on its own, its display and serial calls counted:
# the restart of the main loop against strobes at every instruction, with
# the status free and with a result waiting when the timeout comes; and the
# millisecond tick against a strobe at every instruction of its handler.
foreach(image restart_race restart_race_waiting tick_race)
  set(source ${image})
  if(image STREQUAL restart_race_waiting)
    set(source restart_race)  # the same restart, a result waiting
  endif()
  add_executable(${image}.elf
    ${CMAKE_SOURCE_DIR}/tests/emu/images/${source}.cpp
    ${CMAKE_SOURCE_DIR}/Startup/vector_table_stm32h750xx.cpp)
  target_link_libraries(${image}.elf PRIVATE firmware)
  target_compile_options(${image}.elf PRIVATE -funsigned-char)
  set_target_properties(${image}.elf PROPERTIES
    LINKER_LANGUAGE C
    RUNTIME_OUTPUT_DIRECTORY ${TEST_IMAGE_DIR}
    LINK_DEPENDS ${LINKER_SCRIPT})
  target_link_options(${image}.elf PRIVATE
    -T${LINKER_SCRIPT} -nostartfiles -Wl,-Map=${TEST_IMAGE_DIR}/${image}.map)
endforeach()
target_compile_definitions(restart_race_waiting.elf PRIVATE RESULT_WAITING)
