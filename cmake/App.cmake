juce_add_gui_app(Sandolo
    PRODUCT_NAME "TESK Sandolo"
    VERSION ${PROJECT_VERSION}
    COMPANY_NAME "TESK"
    NEEDS_CURL TRUE)
target_sources(Sandolo PRIVATE "${PROJECT_SOURCE_DIR}/Source/app/SandoloMain.cpp")
set_source_files_properties("${PROJECT_SOURCE_DIR}/Source/app/SandoloMain.cpp"
    PROPERTIES COMPILE_OPTIONS "${SANDOLO_WARNING_FLAGS}")
# The core is named too, so that it comes before the system libraries the framework adds.
target_link_libraries(Sandolo PRIVATE SandoloPages SandoloCore)
# One predictable executable, "Sandolo", beside its Resources folder.
set_target_properties(Sandolo PROPERTIES
    OUTPUT_NAME Sandolo
    RUNTIME_OUTPUT_DIRECTORY "${SANDOLO_BIN_DIR}")

# Installed by cmake/Package.cmake.
