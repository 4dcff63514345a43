# counter-sim built with the profile of a short training run and link-time
# optimised (a few per cent faster): two nested builds of this same source
# tree in the build folder. The first is instrumented and runs the training
# (train_counter_sim.cmake); the second compiles with the profile it wrote.
# Together, the profile and LTO promote the bus's virtual calls to the models
# the training reached into direct, inlined ones.
# Each nested build tracks its own sources, so a change anywhere in them
# rebuilds the instrumented program, trains it again and rebuilds the
# profiled one: the profile is never older than the sources. It is built
# only when asked for (not by the default target): the tests run this
# build's counter-sim-plain.
set(profile_root ${CMAKE_BINARY_DIR}/counter-sim-profile)
set(instrumented_dir ${profile_root}/instrumented)
set(profiled_dir ${profile_root}/profiled)
set(profile_data ${profile_root}/data)

# Both nested builds name their profile files by the object's path below
# their own folder (-fprofile-prefix-path), so that the second finds the
# first one's. One update per counter suffices: the firmware's thread and the
# board's run in strict turns.
set(instrumented_flags "-fprofile-generate=${profile_data} -fprofile-prefix-path=${instrumented_dir} -fprofile-update=single")
# Code the training does not reach (the emulated core, the pty, the GDB
# server) is optimised as without a profile.
set(profiled_flags "-fprofile-use=${profile_data} -fprofile-prefix-path=${profiled_dir} -fprofile-partial-training -Wno-missing-profile")

# The nested builds are configured as this one (compilers, calibration), and
# their link-time diagnostics are errors like the compiler's.
foreach(phase instrumented profiled)
  set(args -G ${CMAKE_GENERATOR} -DCOUNTER_SIM_PROFILE=OFF -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
      -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER} -DCOUNTER_REF_OFFSET_HZ=${COUNTER_REF_OFFSET_HZ}
      "-DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS} ${${phase}_flags}"
      "-DCMAKE_EXE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS} -Wall -Wextra -Werror")
  if(phase STREQUAL "profiled")
    list(APPEND args -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${CMAKE_BINARY_DIR})
  endif()
  # Written only when it changes: the nested build is configured again then.
  string(REPLACE ";" "\n" args_text "${args}")
  file(CONFIGURE OUTPUT ${profile_root}/${phase}.args CONTENT "${args_text}\n" @ONLY)
  add_custom_command(OUTPUT ${profile_root}/${phase}.configured
    COMMAND ${CMAKE_COMMAND} --log-level=WARNING -S ${CMAKE_SOURCE_DIR} -B ${${phase}_dir} ${args}
    COMMAND ${CMAKE_COMMAND} -E touch ${profile_root}/${phase}.configured
    DEPENDS ${profile_root}/${phase}.args
    COMMENT "Configuring the ${phase} build of counter-sim" VERBATIM)
  # A Makefile build shares this build's job slots with the nested one.
  if(CMAKE_GENERATOR MATCHES "Makefiles")
    set(${phase}_build $(MAKE) --no-print-directory -C ${${phase}_dir} counter-sim)
  else()
    set(${phase}_build ${CMAKE_COMMAND} --build ${${phase}_dir} --target counter-sim)
  endif()
endforeach()

add_custom_target(counter_sim_instrumented
  COMMAND ${instrumented_build}
  DEPENDS ${profile_root}/instrumented.configured
  BYPRODUCTS ${instrumented_dir}/counter-sim
  COMMENT "Building the instrumented counter-sim")

add_custom_command(OUTPUT ${profile_root}/trained
  COMMAND ${CMAKE_COMMAND} -DSIM=${instrumented_dir}/counter-sim -DPROFILE=${profile_data}
          -DPROFILED_BUILD=${profiled_dir} -DPROGRAM=${CMAKE_BINARY_DIR}/counter-sim -DSTAMP=${profile_root}/trained
          -P ${CMAKE_SOURCE_DIR}/cmake/train_counter_sim.cmake
  DEPENDS ${instrumented_dir}/counter-sim ${CMAKE_SOURCE_DIR}/cmake/train_counter_sim.cmake
  COMMENT "Training counter-sim for its profile")
# The profiled build links its counter-sim into this build's folder.
add_custom_target(counter-sim
  COMMAND ${profiled_build}
  DEPENDS ${profile_root}/trained ${profile_root}/profiled.configured
  COMMENT "Building counter-sim with the profile")
add_dependencies(counter-sim counter_sim_instrumented)

add_test(NAME counter_sim_profiled_matches_plain
  COMMAND ${CMAKE_COMMAND} -DPROFILED=${CMAKE_BINARY_DIR}/counter-sim -DPLAIN=$<TARGET_FILE:counter-sim-plain>
          -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -P ${CMAKE_SOURCE_DIR}/cmake/check_profiled_counter_sim.cmake)
set_tests_properties(counter_sim_profiled_matches_plain PROPERTIES SKIP_REGULAR_EXPRESSION "-- skipped: " TIMEOUT 300)
