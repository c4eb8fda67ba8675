find_package(GTest REQUIRED)
include(GoogleTest)
enable_testing()

file(GLOB_RECURSE SANDOLO_TEST_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/*.cpp")

juce_add_console_app(SandoloTests PRODUCT_NAME "SandoloTests")
target_sources(SandoloTests PRIVATE ${SANDOLO_TEST_SOURCES})
set_source_files_properties(${SANDOLO_TEST_SOURCES} PROPERTIES COMPILE_OPTIONS "${SANDOLO_WARNING_FLAGS}")
# libpng writes the interlaced pictures the framework's writer cannot.
target_link_libraries(SandoloTests PRIVATE SandoloPages SandoloCore PNG::PNG X11::X11 GTest::gtest GTest::gmock)
target_compile_definitions(SandoloTests PRIVATE
    SANDOLO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    SANDOLO_BINARY_DIR="${PROJECT_BINARY_DIR}")
set_target_properties(SandoloTests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${SANDOLO_BIN_DIR}")
add_dependencies(SandoloTests Sandolo)

# Each test runs in its own process, so the hub's singletons start fresh in every test. The
# end-to-end tests drive whole hub processes through full catalogue refreshes (the whole job takes
# several), and so does the single-instance hand-over between two hubs; they run alone and get
# more time on a loaded machine. The time limit of the others only ends a hang: on a loaded
# machine a test that refreshes the catalogue a few times may well take minutes.
set(SANDOLO_SLOW_TESTS "SignInEndToEnd*:WholeJobEndToEnd*:CliEndToEnd*:SingleInstanceProcesses*")
gtest_discover_tests(SandoloTests
    DISCOVERY_MODE PRE_TEST
    TEST_FILTER "-${SANDOLO_SLOW_TESTS}"
    WORKING_DIRECTORY "${SANDOLO_BIN_DIR}"
    PROPERTIES TIMEOUT 600)
gtest_discover_tests(SandoloTests
    DISCOVERY_MODE PRE_TEST
    TEST_FILTER "${SANDOLO_SLOW_TESTS}"
    WORKING_DIRECTORY "${SANDOLO_BIN_DIR}"
    PROPERTIES TIMEOUT 1800 RUN_SERIAL TRUE)

# The project also builds as a part of a larger one (add_subdirectory): its files name its own
# folders, never the top-level project's.
add_test(NAME CMake.ConfiguresAsASubdirectory
    COMMAND "${CMAKE_COMMAND}" "-DSANDOLO_SOURCE=${PROJECT_SOURCE_DIR}"
            "-DWORK_DIR=${PROJECT_BINARY_DIR}/subdirectory-check" "-DGENERATOR=${CMAKE_GENERATOR}"
            -P "${PROJECT_SOURCE_DIR}/tests/cmake/ConfigureAsSubdirectory.cmake")
set_tests_properties(CMake.ConfiguresAsASubdirectory PROPERTIES TIMEOUT 300)

# The Ansible playbook of docs/fleet.md against this machine with the sandbox, twice; skipped
# without ansible-playbook (Debian's ansible-core).
add_test(NAME FleetPlaybookIsIdempotent
         COMMAND "${PROJECT_SOURCE_DIR}/tests/ansible/ansible-test" "${PROJECT_BINARY_DIR}")
set_tests_properties(FleetPlaybookIsIdempotent PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)

# A screen reader doing the whole job through the desktop's accessibility bus alone (pyatspi against
# the hub's AT-SPI bridge, in a private session bus); skipped where the bus cannot start.
add_test(NAME Accessibility.ScreenReaderDoesTheWholeJob
         COMMAND "${PROJECT_SOURCE_DIR}/tests/accessibility/screen-reader-end-to-end" "${PROJECT_BINARY_DIR}")
set_tests_properties(Accessibility.ScreenReaderDoesTheWholeJob PROPERTIES
    TIMEOUT 900 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)

# The sandbox's stand-ins, run from the source tree as scripts/run runs them, leave it as it was,
# and the project configures again.
add_test(NAME SandboxLeavesTheTreeClean
         COMMAND "${PROJECT_SOURCE_DIR}/tests/sandbox/tree-stays-clean" "${PROJECT_BINARY_DIR}")
set_tests_properties(SandboxLeavesTheTreeClean PROPERTIES TIMEOUT 600)
