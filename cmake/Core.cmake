# SandoloCore: the hub without its window. JUCE's modules below the window (core, events, data
# structures, graphics for the pictures it decodes, cryptography for the token file) are linked
# PRIVATE (compiled once, here) and their include directories and settings are re-exported so any
# JUCE target can link the core alone. No window module: sandolo-cli links this library alone, and
# a test (NoWindowCode.SandoloCli) checks that it holds no window code.

# The source folders by role. The core is everything below the window: the account client, the
# catalogue with its feed and receipts, downloads and installation, the platform layer and the
# helpers they share. The pages library (cmake/Pages.cmake) holds the window on top of it.
set(SANDOLO_CORE_FOLDERS
    Source/common       # action messages, bounded parsing, deployment settings, thread checks
    Source/resources    # bundle resources, embedded pictures and their scaled decoding
    Source/account      # the TESK ID client: sign-in, tokens, the user's profile and products
    Source/catalogue    # the product catalogue and its refresh, receipt re-reads
    Source/RSS          # the software-update feed readers
    Source/downloads    # the download manager, the download folder and the installer launch
    Source/Platform     # what the operating system provides: HTTP, tools, single instance, fonts
    src)                # the installed-package records and CAuth, shared with the uninstaller

sandolo_collect_sources(SANDOLO_CORE_SOURCES SANDOLO_CORE_INCLUDE_DIRS ${SANDOLO_CORE_FOLDERS})

# libpng (which the framework's image loader already uses) decodes the embedded pictures straight
# to the size they are drawn.
find_package(PNG REQUIRED)
# libjpeg decodes account pictures with error handling that never returns into the library.
find_package(JPEG REQUIRED)
# expat reads the update feed in one streaming pass, keeping only the items' values.
find_package(EXPAT REQUIRED)
# libcrypto checks a downloaded image against the SHA-256 the feed publishes for it.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

add_library(SandoloCore STATIC ${SANDOLO_CORE_SOURCES})
target_include_directories(SandoloCore PUBLIC ${SANDOLO_CORE_INCLUDE_DIRS})
target_link_libraries(SandoloCore
    PRIVATE juce::juce_graphics juce::juce_data_structures juce::juce_cryptography PNG::PNG JPEG::JPEG EXPAT::EXPAT
            OpenSSL::Crypto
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
