# Host build: the firmware on the simulated board, the board models, the tests
# and the simulated counter.

# Function entries of the firmware are points of the simulated core (it needs
# them to notice a main loop that only polls RAM). The platform's own inline
# functions are left out, and so are the board's headers, whose register
# path (register_access.h) and entry hook are inline in the firmware, and
# the compiler's and C++ library's headers that they use. GCC matches these
# names as substrings of each file's path: they are whole folders, this
# tree's own by their full path, so that a checkout beneath a folder of the
# same name is not left out whole (its main loop would never reach a point).
# The hooks (function_hooks.h) are put in front of every firmware file,
# where the compiler inlines them.
set(UNINSTRUMENTED_FOLDERS ${CMAKE_SOURCE_DIR}/Drivers ${CMAKE_SOURCE_DIR}/sim ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
list(TRANSFORM UNINSTRUMENTED_FOLDERS APPEND "/")
foreach(folder IN LISTS UNINSTRUMENTED_FOLDERS)
  if(folder MATCHES ",")
    message(FATAL_ERROR "A folder's path has a comma, which GCC's list of files left out of the "
                        "instrumentation cannot hold: ${folder}")
  endif()
endforeach()
list(JOIN UNINSTRUMENTED_FOLDERS "," UNINSTRUMENTED_LIST)
target_compile_options(firmware PRIVATE -finstrument-functions
  -finstrument-functions-exclude-file-list=${UNINSTRUMENTED_LIST}
  -include ${CMAKE_SOURCE_DIR}/Drivers/Backend/host/function_hooks.h)
# The compiler may inline the firmware's functions more freely than -O2
# would: the instrumentation is made before inlining, so an inlined call
# still enters at its point and costs its cycles, and the virtual timing is
# the same. What it saves is the host's call and, where the arguments are
# constants (set_pin's port and pin), the register path's address arithmetic.
target_compile_options(firmware PRIVATE "SHELL:--param max-inline-insns-auto=200")

# The firmware's main() would collide with the host program's own; on the host
# it is called as firmware_main() by the program that simulates the board.
target_compile_definitions(firmware PRIVATE main=firmware_main)

# The board models, by what a reader looks for: the simulated core and
# virtual time, the device's peripherals, the parts on the board's pins, and
# the board that wires them together.
file(GLOB SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/*.cpp ${CMAKE_SOURCE_DIR}/sim/core/*.cpp
     ${CMAKE_SOURCE_DIR}/sim/peripherals/*.cpp ${CMAKE_SOURCE_DIR}/sim/parts/*.cpp)
add_library(board_models STATIC ${SIM_SOURCES})
target_include_directories(board_models PUBLIC ${CMAKE_SOURCE_DIR}/sim ${CMAKE_SOURCE_DIR}/sim/core
                           ${CMAKE_SOURCE_DIR}/sim/peripherals ${CMAKE_SOURCE_DIR}/sim/parts)
target_link_libraries(board_models PUBLIC platform)
find_package(Threads REQUIRED)
target_link_libraries(board_models PUBLIC Threads::Threads)

enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.cpp)
# Compiled on their own: only the link waits for counter-sim-plain, which the
# command-line tests run.
add_library(firmware_test_objects OBJECT ${TEST_SOURCES})
target_link_libraries(firmware_test_objects PRIVATE firmware board_models GTest::gtest)
target_compile_options(firmware_test_objects PRIVATE -funsigned-char)
add_executable(firmware_tests $<TARGET_OBJECTS:firmware_test_objects>)
# The whole firmware is linked: the board binds its handlers by name only.
target_link_libraries(firmware_tests PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,firmware>" board_models GTest::gtest GTest::gtest_main)
# Every test runs in a process of its own: the firmware's once-only flags and
# globals start from their reset values, as on a freshly reset board.
# Each group's time-out is several times its longest test on a loaded
# two-core machine, so that a test the firmware makes hang fails at once
# instead of holding the run: the runs of the whole counter (seconds of
# virtual time, or counter-sim itself) took up to 7.4 s there, every other
# test less than a second (10 s leaves room for a process's start under load).
# The sanitizers' build ran the whole counter eight to ten times slower.
set(test_time_scale 1)
if(COUNTER_SANITIZE)
  set(test_time_scale 10)
endif()
math(EXPR counter_run_timeout "60 * ${test_time_scale}")
math(EXPR model_test_timeout "10 * ${test_time_scale}")
set(COUNTER_RUN_TESTS "Counter*:*/Counter*:ImageRefusal.*:NoiseOption.*:*/Calibration.*:*/InputAgainstReference.*:\
ReferenceCrystal.*:ReferenceOption.*:SessionEnd.*:PhaseNoise.*:CaptureOnTheBoard.*:ClockConfig.*")
gtest_discover_tests(firmware_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "${COUNTER_RUN_TESTS}"
  PROPERTIES TIMEOUT ${counter_run_timeout})
gtest_discover_tests(firmware_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "-${COUNTER_RUN_TESTS}"
  PROPERTIES TIMEOUT ${model_test_timeout})

add_test(NAME host_regression_has_no_fused_multiply_add
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=objdump -DPATTERN=vfmadd|vfmsub|vfnmadd|vfnmsub
          -DOBJECTS=$<TARGET_OBJECTS:firmware_regression_object>
          -P ${CMAKE_SOURCE_DIR}/cmake/check_no_fma.cmake)
set_tests_properties(host_regression_has_no_fused_multiply_add PROPERTIES TIMEOUT 10)
add_library(firmware_regression_object OBJECT ${CMAKE_SOURCE_DIR}/Src/F2_messung_reg.cpp)
target_link_libraries(firmware_regression_object PRIVATE platform)
target_compile_options(firmware_regression_object PRIVATE -funsigned-char)

# Benchmarks: programs that print figures, never tests.
add_executable(capture_speed_bench ${CMAKE_SOURCE_DIR}/bench/capture_speed.cpp)
target_link_libraries(capture_speed_bench PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,firmware>" board_models)

# The simulated counter: the firmware on the board, driven by a command line.
file(GLOB COUNTER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/counter_sim/*.cpp)
list(FILTER COUNTER_SOURCES EXCLUDE REGEX ".*/counter_sim_main\\.cpp$")
add_library(counter_session STATIC ${COUNTER_SOURCES})
target_include_directories(counter_session PUBLIC ${CMAKE_SOURCE_DIR}/counter_sim)
target_link_libraries(counter_session PUBLIC board_models)
# The tests run counter-sim-plain, linked from this build's libraries: an
# edit and a test never wait for a profile's training. counter-sim, the
# program users run and the benchmarks measure, is built with the profile of
# a training run (cmake/profiled_counter_sim.cmake) unless turned off, and
# then only when asked for (scripts/run.sh, test.sh and bench.sh do); the
# sanitizers' build and other compilers than GCC build it plain, and so does
# a build folder whose path has a space, which the profile's flags cannot hold.
add_executable(counter-sim-plain ${CMAKE_SOURCE_DIR}/counter_sim/counter_sim_main.cpp)
target_link_libraries(counter-sim-plain PRIVATE counter_session "$<LINK_LIBRARY:WHOLE_ARCHIVE,firmware>" board_models)
set(COUNTER_SIM_BINARY $<TARGET_FILE:counter-sim-plain>)
option(COUNTER_SIM_PROFILE "Build counter-sim with the profile of a training run" ON)
set(profile_wanted OFF)
if(COUNTER_SIM_PROFILE AND NOT COUNTER_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(profile_wanted ON)
  if(CMAKE_BINARY_DIR MATCHES " ")
    set(profile_wanted OFF)
    message(STATUS "counter-sim is built without a profile: the build folder's path has a space (${CMAKE_BINARY_DIR})")
  endif()
endif()
if(profile_wanted)
  include(cmake/profiled_counter_sim.cmake)
else()
  add_executable(counter-sim ${CMAKE_SOURCE_DIR}/counter_sim/counter_sim_main.cpp)
  target_link_libraries(counter-sim PRIVATE counter_session "$<LINK_LIBRARY:WHOLE_ARCHIVE,firmware>" board_models)
endif()

# Resident memory of a long run (bench/long_run_memory.cpp).
add_executable(long_run_memory_bench ${CMAKE_SOURCE_DIR}/bench/long_run_memory.cpp)
target_link_libraries(long_run_memory_bench PRIVATE counter_session "$<LINK_LIBRARY:WHOLE_ARCHIVE,firmware>" board_models)

# The command-line tests run the program itself.
target_link_libraries(firmware_test_objects PRIVATE counter_session)
target_link_libraries(firmware_tests PRIVATE counter_session)
target_compile_definitions(firmware_test_objects PRIVATE COUNTER_SIM_PATH="${COUNTER_SIM_BINARY}")
add_dependencies(firmware_tests counter-sim-plain)

# counter-log, the logger for the counter's serial output (tools/), and its
# Python tests. Debian's python3-serial, -numpy, -matplotlib and -scipy belong to the
# system's python3, which another python3 earlier on PATH (pyenv, a venv) may
# hide: the first interpreter that has all four runs the tests.
set(COUNTER_LOG_PYTHON "" CACHE FILEPATH "python3 for counter-log's tests (empty: the first with serial, numpy, matplotlib, scipy)")
set(counter_log_python "${COUNTER_LOG_PYTHON}")
if(NOT counter_log_python)
  find_program(counter_log_path_python NAMES python3)
  foreach(candidate /usr/bin/python3 ${counter_log_path_python})
    if(NOT EXISTS "${candidate}")
      continue()
    endif()
    if(NOT counter_log_python)
      set(counter_log_python "${candidate}")  # lacking packages, its tests report it
    endif()
    execute_process(COMMAND "${candidate}" -c "import serial, numpy, matplotlib, scipy"
                    RESULT_VARIABLE counter_log_import OUTPUT_QUIET ERROR_QUIET)
    if(counter_log_import EQUAL 0)
      set(counter_log_python "${candidate}")
      break()
    endif()
  endforeach()
endif()
# One ctest entry per group, so that the end-to-end ones run side by side.
set(COUNTER_LOG_TESTS
  lines=test_lines stats=test_stats deviations=test_deviations plot=test_plot line_noise=test_line_noise
  pty_statistics=test_counter_sim.StatisticsTest pty_lost_signal=test_counter_sim.LostSignalTest
  pty_port_comes_back=test_counter_sim.PortComesBackTest
  pty_keep_serial=test_pty_keep.SerialReaderTest pty_keep_counter_log=test_pty_keep.CounterLogTest
  refused=test_failures.RefusedBeforeTheRunTest lost_output=test_failures.LostWhileRunningTest)
foreach(entry ${COUNTER_LOG_TESTS})
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 module)
  if(counter_log_python)
    add_test(NAME counter_log_${name}
      COMMAND ${counter_log_python} ${CMAKE_SOURCE_DIR}/tests/python/run.py ${module})
  else()
    # No python3 at all: skipped with the reason, except in CI (CI=true).
    add_test(NAME counter_log_${name}
      COMMAND sh -c "if [ \"$CI\" = true ]; then echo 'no python3 for the counter-log tests' >&2; exit 1; fi; echo 'counter-log tests skipped: no python3'; exit 77")
  endif()
  # 77: run.py found python3-serial, -numpy, -matplotlib or -scipy missing (outside CI).
  # The longest group took 6 s on a loaded two-core machine.
  set_tests_properties(counter_log_${name} PROPERTIES
    ENVIRONMENT "COUNTER_SIM=${COUNTER_SIM_BINARY};PYTHONDONTWRITEBYTECODE=1"
    SKIP_RETURN_CODE 77 TIMEOUT ${counter_run_timeout})
endforeach()

# The emulated core that runs the flashable image on the same board models.
include(cmake/emulator.cmake)
