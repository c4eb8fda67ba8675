# Collects the sources of a list of folders, each with its platform halves.
#
# Every folder holds the code shared by all platforms; the parts that touch one operating system sit
# in the folder's native/ subfolder, named after the platform (HttpSession_Linux.cpp beside a future
# HttpSession_Mac.mm), and the build takes only the halves of the platform it builds for.
function(sandolo_collect_sources out_sources out_include_dirs)
    if(APPLE)
        set(_native_globs "native/*_Mac.cpp" "native/*_Mac.mm")
    elseif(UNIX)
        set(_native_globs "native/*_Linux.cpp")
    else()
        message(FATAL_ERROR "No platform halves for ${CMAKE_SYSTEM_NAME}")
    endif()

    set(_sources)
    set(_include_dirs)
    foreach(folder IN LISTS ARGN)
        set(_patterns "${PROJECT_SOURCE_DIR}/${folder}/*.cpp")
        foreach(_glob IN LISTS _native_globs)
            list(APPEND _patterns "${PROJECT_SOURCE_DIR}/${folder}/${_glob}")
        endforeach()
        file(GLOB _found CONFIGURE_DEPENDS ${_patterns})
        list(APPEND _sources ${_found})
        list(APPEND _include_dirs "${PROJECT_SOURCE_DIR}/${folder}")
    endforeach()
    set(${out_sources} ${_sources} PARENT_SCOPE)
    set(${out_include_dirs} ${_include_dirs} PARENT_SCOPE)
endfunction()
