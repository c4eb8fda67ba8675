# Stand-ins for the maker's remote services and for the operating-system tools live under sandbox/.
if(EXISTS "${PROJECT_SOURCE_DIR}/sandbox/CMakeLists.txt")
    add_subdirectory("${PROJECT_SOURCE_DIR}/sandbox" "${PROJECT_BINARY_DIR}/sandbox")
endif()
