# Target build: the image just linked, run on the emulated core by the host
# build's programs (the host preset is built first).
set(COUNTER_HOST_BUILD_DIR ${CMAKE_SOURCE_DIR}/build/host CACHE PATH "host build with counter-sim and image_tests")
foreach(test
    Image.PowerUpAt10MHzPrintsAsTheHostBuildDoes
    Image.LostSignalIsReportedAfter12s
    ImageNesting.DeepestNestingStaysWithinTheStack
    ImageFault.BrokenVectorsAreReportedWithExit3
    ImageFault.AnImageThatIsNoElfFileIsRefused)
  add_test(NAME emulated_${test} COMMAND ${COUNTER_HOST_BUILD_DIR}/image_tests --gtest_filter=${test})
  set_tests_properties(emulated_${test} PROPERTIES
    ENVIRONMENT "COUNTER_IMAGE=$<TARGET_FILE:firmware.elf>" TIMEOUT 1500)
endforeach()
