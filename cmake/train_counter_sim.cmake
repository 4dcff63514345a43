# The training of the instrumented counter-sim (profiled_counter_sim.cmake):
# the ideal 10 MHz world and four realistic ones, each run short, since users
# run both: a jittered input, TCXO noise on it, a crystal off and drifting,
# the crystal's own phase noise. Run with -DSIM=program -DPROFILE=folder of
# the profile data -DPROFILED_BUILD=nested build that compiles with it
# -DPROGRAM=the program it links -DSTAMP=file written last.
set(runs
  "--seconds 1"
  "--seconds 0.5 --jitter 1e-9"
  "--seconds 0.5 --noise tcxo"
  "--seconds 0.5 --ref-ppm 2 --drift 0.5"
  "--seconds 0.5 --ref-noise tcxo")

# Counts add up over runs: a new training starts from none. The program of
# the older sources goes, so that a failed training leaves none behind.
file(REMOVE ${STAMP} ${PROGRAM})
file(REMOVE_RECURSE ${PROFILE})
file(MAKE_DIRECTORY ${PROFILE})
foreach(run ${runs})
  separate_arguments(run_args UNIX_COMMAND "${run}")
  execute_process(COMMAND ${SIM} --fast ${run_args} WORKING_DIRECTORY ${PROFILE}
                  OUTPUT_FILE ${PROFILE}/training.out ERROR_FILE ${PROFILE}/training.err
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(READ ${PROFILE}/training.err errors LIMIT 2000)
    string(STRIP "${errors}" errors)
    message(FATAL_ERROR "The training run of the instrumented counter-sim failed (${status}): "
                        "counter-sim --fast ${run}\n${errors}\nIts output is in ${PROFILE}/training.out and .err. "
                        "-DCOUNTER_SIM_PROFILE=OFF builds counter-sim without a profile.")
  endif()
endforeach()

# Every object of the profiled build is compiled again with the new profile.
file(GLOB_RECURSE stale_objects ${PROFILED_BUILD}/CMakeFiles/*.o)
if(stale_objects)
  file(REMOVE ${stale_objects})
endif()
file(TOUCH ${STAMP})
