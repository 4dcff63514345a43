# The profile changes how fast counter-sim runs, never what it computes: runs
# of the profiled PROFILED and of the plain PLAIN must give the same results
# and serial bytes. One run in the world the training ran, one on paths it
# did not reach (free strobes, a crystal off, a drifting, jittered input).
# PROFILED is built only on demand: without it, or older than PLAIN (sources
# changed since), the check is skipped, except in CI (CI=true).
cmake_minimum_required(VERSION 3.21)
set(worlds
  "--seconds 2.2"
  "--seconds 2.2 --strobe free --ref-ppm 2 --jitter 1e-9 --drift 0.5")

if(NOT EXISTS "${PROFILED}" OR NOT "${PROFILED}" IS_NEWER_THAN "${PLAIN}")
  set(why "the profiled counter-sim is not built for these sources (cmake --build --preset host --target counter-sim)")
  if("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "${why}")
  endif()
  message(STATUS "skipped: ${why}")
  return()
endif()

execute_process(COMMAND mktemp -d OUTPUT_VARIABLE scratch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mktemp -d failed (${status})")
endif()
set(failures "")
set(index 0)
foreach(world IN LISTS worlds)
  separate_arguments(world_args UNIX_COMMAND "${world}")
  foreach(build profiled plain)
    string(TOUPPER ${build} program)
    set(out ${scratch}/${build}${index})
    execute_process(COMMAND ${${program}} --fast ${world_args} --results ${out}.results --serial ${out}.serial
                    OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      list(APPEND failures "${build} counter-sim --fast ${world} failed (${status}): ${errors}")
    endif()
  endforeach()
  foreach(output results serial)
    if(NOT EXISTS ${scratch}/profiled${index}.${output} OR NOT EXISTS ${scratch}/plain${index}.${output})
      continue()
    endif()
    file(READ ${scratch}/profiled${index}.${output} profiled_bytes HEX)
    file(READ ${scratch}/plain${index}.${output} plain_bytes HEX)
    if(profiled_bytes STREQUAL "")
      list(APPEND failures "--fast ${world}: no ${output} written")
    elseif(NOT profiled_bytes STREQUAL plain_bytes)
      file(READ ${scratch}/profiled${index}.${output} profiled_text)
      file(READ ${scratch}/plain${index}.${output} plain_text)
      list(APPEND failures "--fast ${world}: the ${output} differ\nprofiled:\n${profiled_text}plain:\n${plain_text}")
    endif()
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()
file(REMOVE_RECURSE ${scratch})
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "the same results and serial bytes from both programs in ${index} runs")
