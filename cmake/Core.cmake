# SandoloCore: everything but main. JUCE's modules are linked PRIVATE (compiled once, here) and
# their include directories and settings are re-exported so any JUCE target can link the core alone.
file(GLOB_RECURSE SANDOLO_CORE_SOURCES CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/Source/*.cpp"
    "${PROJECT_SOURCE_DIR}/src/*.cpp")
list(FILTER SANDOLO_CORE_SOURCES EXCLUDE REGEX ".*/Source/SandoloMain\\.cpp$")

# libpng (which the framework's image loader already uses) decodes the embedded pictures straight
# to the size they are drawn.
find_package(PNG REQUIRED)
# libjpeg decodes account pictures with error handling that never returns into the library.
find_package(JPEG REQUIRED)

add_library(SandoloCore STATIC ${SANDOLO_CORE_SOURCES})
target_include_directories(SandoloCore PUBLIC
    "${PROJECT_SOURCE_DIR}/Source"
    "${PROJECT_SOURCE_DIR}/Source/RSS"
    "${PROJECT_SOURCE_DIR}/Source/Platform"
    "${PROJECT_SOURCE_DIR}/src")
target_link_libraries(SandoloCore
    PRIVATE juce::juce_gui_extra juce::juce_cryptography PNG::PNG JPEG::JPEG
    PUBLIC CURL::libcurl Threads::Threads juce::juce_recommended_config_flags
           SandoloImages SandoloTranslations)
target_compile_definitions(SandoloCore PUBLIC
    JUCE_USE_CURL=1 JUCE_WEB_BROWSER=0 JUCE_DISPLAY_SPLASH_SCREEN=0 JUCE_STANDALONE_APPLICATION=1
    JUCE_MODAL_LOOPS_PERMITTED=1 JUCE_APPLICATION_NAME_STRING="TESK Sandolo"
    JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}")
target_include_directories(SandoloCore INTERFACE $<TARGET_PROPERTY:SandoloCore,INCLUDE_DIRECTORIES>)
target_compile_definitions(SandoloCore INTERFACE $<TARGET_PROPERTY:SandoloCore,COMPILE_DEFINITIONS>)
set_source_files_properties(${SANDOLO_CORE_SOURCES} PROPERTIES COMPILE_OPTIONS "${SANDOLO_WARNING_FLAGS}")
add_dependencies(SandoloCore SandoloBundleResources)
