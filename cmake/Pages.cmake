# SandoloPages: the window on top of the core. The core cannot see these folders, so nothing below
# the window can reach up to a page; the command line and the bench's probes link the core alone.
set(SANDOLO_PAGES_FOLDERS
    Source/look         # the look and feel and text fitting
    Source/pages        # the sign-in, no-connection, hub update and product pages with their cells
    Source/accessibility # the pages' accessibility tree on the desktop's bus where the framework has none
    Source/app)         # the application, its window and the main layout with its page stack

sandolo_collect_sources(SANDOLO_PAGES_SOURCES SANDOLO_PAGES_INCLUDE_DIRS ${SANDOLO_PAGES_FOLDERS})
# main() alone belongs to the app target.
list(FILTER SANDOLO_PAGES_SOURCES EXCLUDE REGEX ".*/Source/app/SandoloMain\\.cpp$")

add_library(SandoloPages STATIC ${SANDOLO_PAGES_SOURCES})
target_include_directories(SandoloPages PUBLIC ${SANDOLO_PAGES_INCLUDE_DIRS})
target_link_libraries(SandoloPages PUBLIC SandoloCore)
# On Linux the accessibility bridge publishes through ATK and its AT-SPI bridge (README).
if(UNIX AND NOT APPLE)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(ATK_BRIDGE REQUIRED IMPORTED_TARGET atk atk-bridge-2.0)
    target_link_libraries(SandoloPages PRIVATE PkgConfig::ATK_BRIDGE)
endif()
set_source_files_properties(${SANDOLO_PAGES_SOURCES} PROPERTIES COMPILE_OPTIONS "${SANDOLO_WARNING_FLAGS}")
