# Target build: the firmware for the STM32H750.
enable_testing()

# The regression's object must contain no fused multiply-add instruction.
add_test(NAME target_regression_has_no_fused_multiply_add
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DPATTERN=vfma|vfms|vfnma|vfnms
          -DOBJECTS=$<TARGET_OBJECTS:firmware_regression_object>
          -P ${CMAKE_SOURCE_DIR}/cmake/check_no_fma.cmake)
add_library(firmware_regression_object OBJECT ${CMAKE_SOURCE_DIR}/Src/F2_messung_reg.cpp)
target_link_libraries(firmware_regression_object PRIVATE platform)
target_compile_options(firmware_regression_object PRIVATE -funsigned-char)
