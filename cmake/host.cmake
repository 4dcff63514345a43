# Host build: the firmware on the simulated board, the board models, the tests
# and the simulated counter.

# Function entries of the firmware are points of the simulated core (it needs
# them to notice a main loop that only polls RAM). The platform's own inline
# functions are left out.
target_compile_options(firmware PRIVATE -finstrument-functions
  -finstrument-functions-exclude-file-list=Drivers/)

# The firmware's main() would collide with the host program's own; on the host
# it is called as firmware_main() by the program that simulates the board.
target_compile_definitions(firmware PRIVATE main=firmware_main)

file(GLOB SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/*.cpp)
list(FILTER SIM_SOURCES EXCLUDE REGEX ".*/sim/counter_sim_main\\.cpp$")
add_library(board_models STATIC ${SIM_SOURCES})
target_include_directories(board_models PUBLIC ${CMAKE_SOURCE_DIR}/sim)
target_link_libraries(board_models PUBLIC platform)
find_package(Threads REQUIRED)
target_link_libraries(board_models PUBLIC Threads::Threads)

enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.cpp)
add_executable(firmware_tests ${TEST_SOURCES})
# The board binds the firmware's handlers by weak references, which pull no
# member out of an archive: the firmware is linked whole, as on the target.
target_link_libraries(firmware_tests PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,firmware>" board_models
                      GTest::gtest GTest::gtest_main)
target_compile_options(firmware_tests PRIVATE -funsigned-char)
# Every test runs in a process of its own: the firmware's once-only flags and
# globals start from their reset values, as on a freshly reset board.
gtest_discover_tests(firmware_tests DISCOVERY_TIMEOUT 60)

add_test(NAME host_regression_has_no_fused_multiply_add
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=objdump -DPATTERN=vfmadd|vfmsub|vfnmadd|vfnmsub
          -DOBJECTS=$<TARGET_OBJECTS:firmware_regression_object>
          -P ${CMAKE_SOURCE_DIR}/cmake/check_no_fma.cmake)
add_library(firmware_regression_object OBJECT ${CMAKE_SOURCE_DIR}/Src/F2_messung_reg.cpp)
target_link_libraries(firmware_regression_object PRIVATE platform)
target_compile_options(firmware_regression_object PRIVATE -funsigned-char)

# Benchmarks: programs that print figures, never tests.
add_executable(capture_speed_bench ${CMAKE_SOURCE_DIR}/bench/capture_speed.cpp)
target_link_libraries(capture_speed_bench PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,firmware>" board_models)
# TEMPORARY (start-up branch): main() calls F2_messung, which is not linked
# yet; delete this line with tests/pending_measurement_cycle.cpp.
target_sources(capture_speed_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/pending_measurement_cycle.cpp)
