# SandoloPages: the window on top of the core. The core cannot see these folders, so nothing below
# the window can reach up to a page; the command line and the bench's probes link the core alone.
set(SANDOLO_PAGES_FOLDERS
    Source/look             # the look and feel and text fitting
    Source/pages            # the sign-in, no-connection, hub update and product pages with their cells
    Source/accessibility    # the pages' accessibility tree on the desktop's bus where the framework has none
    Source/app              # the application, its window and the main layout with its page stack
    Source/Platform/window) # what the desktop does to the hub's window (raising it)

sandolo_collect_sources(SANDOLO_PAGES_SOURCES SANDOLO_PAGES_INCLUDE_DIRS ${SANDOLO_PAGES_FOLDERS})
# main() alone belongs to the app target.
list(FILTER SANDOLO_PAGES_SOURCES EXCLUDE REGEX ".*/Source/app/SandoloMain\\.cpp$")

# Xlib asks the window manager to activate the hub's window (WindowActivation); the framework
# loads its own copy of the library at run time and shares none of its connection.
find_package(X11 REQUIRED)

add_library(SandoloPages STATIC ${SANDOLO_PAGES_SOURCES})
target_include_directories(SandoloPages PUBLIC ${SANDOLO_PAGES_INCLUDE_DIRS})
target_link_libraries(SandoloPages PUBLIC SandoloCore PRIVATE X11::X11)
# On Linux the accessibility bridge publishes through ATK and its AT-SPI bridge (README).
if(UNIX AND NOT APPLE)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(ATK_BRIDGE REQUIRED IMPORTED_TARGET atk atk-bridge-2.0 atspi-2)
    target_link_libraries(SandoloPages PRIVATE PkgConfig::ATK_BRIDGE)
endif()
set_source_files_properties(${SANDOLO_PAGES_SOURCES} PROPERTIES COMPILE_OPTIONS "${SANDOLO_WARNING_FLAGS}")

# The framework's window modules are compiled here, once. The core has compiled the modules they
# stand on, so only these modules' own sources and settings are added: linking their targets would
# compile the lower modules a second time.
foreach(module IN ITEMS juce_gui_basics juce_gui_extra)
    get_target_property(_module_sources juce::${module} INTERFACE_JUCE_MODULE_SOURCES)
    target_sources(SandoloPages PRIVATE ${_module_sources})
    target_compile_definitions(SandoloPages PUBLIC JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()
