# Configures the project as a subdirectory of another one, the way a larger build would include it:
#   cmake -DSANDOLO_SOURCE=<source> -DWORK_DIR=<scratch folder> -DGENERATOR=<generator> -P this file
# Fails when the configuration fails, for example because a file names the top-level project's
# folders instead of this project's own.
# The scratch build is kept between runs: configuring it again skips the picture generation.
file(MAKE_DIRECTORY "${WORK_DIR}/outer")
file(WRITE "${WORK_DIR}/outer/CMakeLists.txt"
    "cmake_minimum_required(VERSION 3.22)\n"
    "project(Outer LANGUAGES C CXX)\n"
    "add_subdirectory(\"${SANDOLO_SOURCE}\" sandolo)\n")

execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${WORK_DIR}/outer" -B "${WORK_DIR}/build" -G "${GENERATOR}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Configuring the project as a subdirectory failed:\n${output}")
endif()
# Written for the subdirectory by every generator once its configuration has been generated.
if(NOT EXISTS "${WORK_DIR}/build/sandolo/cmake_install.cmake")
    message(FATAL_ERROR "No build files were written:\n${output}")
endif()
