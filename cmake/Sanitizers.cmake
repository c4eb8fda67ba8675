# Sanitizer builds are whole-program: JUCE, the core and the tests all get the flags.
if(WITH_ASAN)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
if(WITH_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# Warnings apply to the project's own sources only; JUCE's module sources are compiled as they ship.
set(SANDOLO_WARNING_FLAGS -Wall -Wextra -Wno-unused-parameter)
if(SANDOLO_WERROR)
    list(APPEND SANDOLO_WARNING_FLAGS -Werror)
endif()
# Fuzzing instruments everything for coverage; the fuzz targets themselves link libFuzzer's main.
if(SANDOLO_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
