# The emulated core: the flashable image, instruction by instruction, on the
# board models (Unicorn executes the instructions; the exception model and
# the memory map are ours).
find_package(PkgConfig REQUIRED)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)

file(GLOB EMULATOR_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/emu/*.cpp)
add_library(emulator STATIC ${EMULATOR_SOURCES})
target_include_directories(emulator PUBLIC ${CMAKE_SOURCE_DIR}/emu)
# The static library where the package has it: its calls to its own functions
# (a region lookup on every store and peripheral access) then go direct, not
# through the shared library's PLT; about 2 % of the image's run time.
pkg_get_variable(UNICORN_LIBDIR unicorn libdir)
find_library(UNICORN_ARCHIVE NAMES libunicorn.a HINTS ${UNICORN_LIBDIR} NO_DEFAULT_PATH)
if(UNICORN_ARCHIVE)
  find_package(Threads REQUIRED)
  target_include_directories(emulator PUBLIC ${UNICORN_INCLUDE_DIRS})
  target_link_libraries(emulator PUBLIC board_models ${UNICORN_ARCHIVE} Threads::Threads m)
else()
  target_link_libraries(emulator PUBLIC board_models PkgConfig::UNICORN)
endif()

# counter-sim --image runs the image on it.
target_link_libraries(counter_session PUBLIC emulator)

# Tests of the image on the emulated core. They need the target build's image,
# so the target build's ctest runs them (COUNTER_IMAGE names the image); on
# their own they are skipped without it, except in CI.
file(GLOB IMAGE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/emu/*.cpp)
# Compiled on their own, as the firmware's tests: only the link waits for counter-sim-plain.
add_library(image_test_objects OBJECT ${IMAGE_TEST_SOURCES})
target_link_libraries(image_test_objects PRIVATE counter_session emulator firmware board_models GTest::gtest)
target_compile_definitions(image_test_objects PRIVATE COUNTER_SIM_PATH="${COUNTER_SIM_BINARY}")
add_executable(image_tests $<TARGET_OBJECTS:image_test_objects>)
# The host build's regression is linked too: both compute from the same samples.
target_link_libraries(image_tests PRIVATE counter_session emulator firmware board_models GTest::gtest GTest::gtest_main)
add_dependencies(image_tests counter-sim-plain)
