# Stand-ins for the maker's remote services and for the operating-system tools live under sandbox/.
if(EXISTS "${CMAKE_SOURCE_DIR}/sandbox/CMakeLists.txt")
    add_subdirectory("${CMAKE_SOURCE_DIR}/sandbox" "${CMAKE_BINARY_DIR}/sandbox")
endif()
