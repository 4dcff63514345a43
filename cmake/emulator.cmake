# The emulated core: the flashable image, instruction by instruction, on the
# board models (Unicorn executes the instructions; the exception model and
# the memory map are ours).
find_package(PkgConfig REQUIRED)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)

file(GLOB EMULATOR_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/emu/*.cpp)
add_library(emulator STATIC ${EMULATOR_SOURCES})
target_include_directories(emulator PUBLIC ${CMAKE_SOURCE_DIR}/emu)
target_link_libraries(emulator PUBLIC board_models PkgConfig::UNICORN)

# counter-sim --image runs the image on it.
target_link_libraries(counter_session PUBLIC emulator)
