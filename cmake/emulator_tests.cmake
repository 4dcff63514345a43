# Target build: the image just linked, run on the emulated core by the host
# build's programs (the host preset is built first).
set(COUNTER_HOST_BUILD_DIR ${CMAKE_SOURCE_DIR}/build/host CACHE PATH "host build with counter-sim-plain and image_tests")
set(IMAGE_TESTS)

# One ctest entry per test of image_tests, with what it runs on in ENV.
function(add_image_tests env timeout)
  foreach(test ${ARGN})
    add_test(NAME emulated_${test} COMMAND ${COUNTER_HOST_BUILD_DIR}/image_tests --gtest_filter=${test})
    set_tests_properties(emulated_${test} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${timeout})
  endforeach()
  set(IMAGE_TESTS ${IMAGE_TESTS} ${ARGN} PARENT_SCOPE)
endfunction()

# Each group's time-out is several times its longest test on a loaded
# two-core machine: a test that hangs fails instead of holding the run.
# The firmware image over seconds of virtual time: up to 71 s there.
add_image_tests("COUNTER_IMAGE=$<TARGET_FILE:firmware.elf>" 600
    Image.PowerUpAt10MHzPrintsAsTheHostBuildDoes
    Image.LostSignalIsReportedAfter12sThenTheCounterRestarts
    Image.CountingIdleLoopsChangesNothing
    Image.ARunIsTheSameHoweverItsTimeIsSliced
    Image.BoardFaultsGiveTheSameSerialBytesAsTheHostBuild
    Image.WithoutCrystalAndWithTheDisplayStuckBothPrintEveryWindowRight
    Image.AClockFallbackIsReportedAndMeasuredAsOnTheHostBuild
    Image.TheSerialPortNeverWaitsForTheDisplay
    Table/ImageGaps.TheWindowWithTheGapIsNoResultAsOnTheHost/FourPeriodsMidWindow
    Table/ImageGaps.TheWindowWithTheGapIsNoResultAsOnTheHost/FreeStrobes300ms
    Table/ImageGaps.TheWindowWithTheGapIsNoResultAsOnTheHost/SpannedByOneSample)
# The firmware image over a few windows: up to 5.4 s.
add_image_tests("COUNTER_IMAGE=$<TARGET_FILE:firmware.elf>" 60
    Image.WithoutCrystalTheCounterSaysSoAndMeasuresAgainstTheInternalOscillator
    Image.AnEarlyStopCutsTheSliceUnderWay
    Table/ImageResults.SameBitsFromTheSameSamples/OneHertz
    Table/ImageResults.SameBitsFromTheSameSamples/FiftyHertz
    Table/ImageResults.SameBitsFromTheSameSamples/Audio
    Table/ImageResults.SameBitsFromTheSameSamples/NearlyOneMegahertz
    Table/ImageResults.SameBitsFromTheSameSamples/TwelveMegahertz
    Table/ImageResults.SameBitsFromTheSameSamples/FiftyMegahertz
    Table/ImageResults.SameBitsFromTheSameSamples/NearTheLimit
    ImageNesting.DeepestNestingStaysWithinTheStack
    ImageFault.BrokenVectorsAreReportedWithExit3
    ImageInputFaults.TheImageSeesTheSameLostAndSpuriousEdgesAsTheHostBuild
    ImageOutputs.SamplesLostWhileRunningSayWhy)

# The purpose-built test images (cmake/test_images.cmake) on the same core:
# each well under a second (10 s leaves room for a process's start under load).
add_image_tests("COUNTER_TEST_IMAGES=${TEST_IMAGE_DIR}" 10
    TestImage.AnExceptionDueAtAPeripheralAccessIsTakenRightAfterItsInstruction
    TestImage.FpStateSurvivesInterruptsAtEveryBlockOnlyWithTheFpFrame
    TestImage.AHandlerWithoutFpInstructionsOnlyReservesTheFpArea
    TestImage/HandlerFault.IsReportedWithItsFunction/OnALoad
    TestImage/HandlerFault.IsReportedWithItsFunction/OnAStore
    TestImage.AnExceptionBetweenLdrexAndStrexMakesTheStoreFail
    TestImage.BasepriHoldsBackOnlyInterruptsAtOrBelowItsPriority
    TestImage.CountingIdleLoopsLeavesTheCoreAsEmulatingThemDoes
    TestImage.CodeCopiedToRamRunsAndRunsAnewOnceRewritten
    TestImage.RamFirstReachedLateHoldsWhatWasPutThere
    TestImage/RestartRace.AStrobeBeforeAnyInstructionOfTheRestartGetsNoWindowPrinted/StatusFree
    TestImage/RestartRace.AStrobeBeforeAnyInstructionOfTheRestartGetsNoWindowPrinted/ResultWaiting
    TestImage.AStrobeBeforeAnyInstructionOfTheTickResetsTheWindowsCount
    TestImage/WfiSleep.AnInterruptWakesTheCoreWhichSleptUntilIt/OneRun
    TestImage/WfiSleep.AnInterruptWakesTheCoreWhichSleptUntilIt/ShortSlices)

# GDB (gdb-multiarch, in batch mode) and raw packets against counter-sim --gdb.
find_program(GDB_TEST_PYTHON NAMES python3)
add_test(NAME gdb_server COMMAND ${GDB_TEST_PYTHON} ${CMAKE_SOURCE_DIR}/tests/gdb/test_gdb_server.py -v)
# It took 10 s on a loaded two-core machine, about 21 s with the flash and
# reset tests.
set_tests_properties(gdb_server PROPERTIES TIMEOUT 200 ENVIRONMENT
  "COUNTER_SIM=${COUNTER_HOST_BUILD_DIR}/counter-sim-plain;COUNTER_IMAGE=$<TARGET_FILE:firmware.elf>;COUNTER_TEST_IMAGES=${TEST_IMAGE_DIR}")

# Every test of image_tests is in one of the lists above: one left out
# would never run here.
string(REPLACE ";" "," IMAGE_TEST_LIST "${IMAGE_TESTS}")
add_test(NAME emulated_tests_all_listed COMMAND ${CMAKE_COMMAND}
  -DIMAGE_TESTS_PROGRAM=${COUNTER_HOST_BUILD_DIR}/image_tests -DLISTED=${IMAGE_TEST_LIST}
  -P ${CMAKE_SOURCE_DIR}/tests/image/check_listed.cmake)
set_tests_properties(emulated_tests_all_listed PROPERTIES TIMEOUT 10)
