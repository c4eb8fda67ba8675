# Installation layout and the Debian packages (CPack):
#
#   sandolo          the hub, sandolo-cli and the privileged helper with the bundle resources in
#                    <prefix>/lib/sandolo/, links in <prefix>/bin, the desktop entry (the "qmhub"
#                    URL scheme), the icon, the AppStream metainfo and the polkit policy
#   sandolo-sandbox  the sandbox server, the stand-in tools, the sample installers and the
#                    sandbox deployment settings, with the launcher sandolo-sandbox
#
# The production deployment settings are the packager's: pass -DSANDOLO_DEPLOYMENT_FILE=path and
# the main package carries that file as its deployment.xml. Without it the main package carries
# none (the hub then says so at start); the sandbox's settings never go into the main package.

set(SANDOLO_DEPLOYMENT_FILE "" CACHE FILEPATH "Production deployment.xml for the main package")
set(SANDOLO_HOMEPAGE "https://www.tesk.example/sandolo/" CACHE STRING
    "The project's web page (with its screenshots/ folder): the Homepage field and the metainfo's URL")
set(SANDOLO_PACKAGE_MAINTAINER "TESK Packaging <packaging@tesk.example>" CACHE STRING
    "Maintainer field of the Debian packages")

set(_lib "lib/sandolo")
set(_gen "${PROJECT_BINARY_DIR}/packaging")
set(_src "${PROJECT_SOURCE_DIR}/packaging")
file(MAKE_DIRECTORY "${_gen}/links" "${_gen}/sandbox-resources")

# Every target that makes something the packages hold registers itself here, beside its install
# rule, so that SandoloPackageContents (what scripts/package builds) depends on all of them.
function(_sandolo_packaged)
    set_property(GLOBAL APPEND PROPERTY SANDOLO_PACKAGED_TARGETS ${ARGN})
endfunction()

function(_sandolo_link name target)
    # Relative, so that the tree works wherever it is unpacked.
    file(CREATE_LINK "${target}" "${_gen}/links/${name}" SYMBOLIC)
endfunction()

#------------------------------------------------------------------------------ the hub
install(TARGETS Sandolo SandoloCli SandoloPrivilegedHelper
        RUNTIME DESTINATION "${_lib}" COMPONENT hub)
_sandolo_packaged(Sandolo SandoloCli SandoloPrivilegedHelper)

# The bundle's files by name (the sandbox's deployment settings never go into the main package).
set(_bundle_files OtherFiles.xml SystemPath.xml)
list(TRANSFORM _bundle_files PREPEND "${PROJECT_SOURCE_DIR}/resources/bundle/")
install(FILES ${_bundle_files} DESTINATION "${_lib}/Resources" COMPONENT hub)
if(SANDOLO_DEPLOYMENT_FILE)
    install(FILES "${SANDOLO_DEPLOYMENT_FILE}" DESTINATION "${_lib}/Resources"
            RENAME deployment.xml COMPONENT hub)
endif()

_sandolo_link(sandolo "../${_lib}/Sandolo")
_sandolo_link(sandolo-cli "../${_lib}/sandolo-cli")
install(FILES "${_gen}/links/sandolo" "${_gen}/links/sandolo-cli" DESTINATION bin COMPONENT hub)

install(FILES "${_src}/sandolo-qmhub.desktop" DESTINATION share/applications COMPONENT hub)
configure_file("${_src}/org.tesk.sandolo.metainfo.xml.in" "${_gen}/org.tesk.sandolo.metainfo.xml" @ONLY)
install(FILES "${_gen}/org.tesk.sandolo.metainfo.xml" DESTINATION share/metainfo COMPONENT hub)
# The bash completion, made by sandolo-cli from the table its own parser reads, so that it offers
# exactly the commands, options and product names the program takes.
add_custom_command(
    OUTPUT "${_gen}/bash-completion/sandolo-cli"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${_gen}/bash-completion"
    COMMAND "$<TARGET_FILE:SandoloCli>" --bash-completion > "${_gen}/bash-completion/sandolo-cli"
    DEPENDS SandoloCli
    COMMENT "Making the bash completion of sandolo-cli")
add_custom_target(SandoloBashCompletion ALL DEPENDS "${_gen}/bash-completion/sandolo-cli")
_sandolo_packaged(SandoloBashCompletion)
install(FILES "${_gen}/bash-completion/sandolo-cli" DESTINATION share/bash-completion/completions
        COMPONENT hub)

# Manual pages, compressed as Debian wants them.
function(_sandolo_man_page page component)
    string(REGEX REPLACE ".*\\.([0-9])$" "\\1" _section "${page}")
    add_custom_command(
        OUTPUT "${_gen}/man/${page}.gz"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${_gen}/man"
        COMMAND gzip -9n -c "${_src}/man/${page}" > "${_gen}/man/${page}.gz"
        DEPENDS "${_src}/man/${page}")
    add_custom_target(SandoloManPage-${page} ALL DEPENDS "${_gen}/man/${page}.gz")
    _sandolo_packaged(SandoloManPage-${page})
    install(FILES "${_gen}/man/${page}.gz" DESTINATION share/man/man${_section} COMPONENT ${component})
endfunction()
_sandolo_man_page(sandolo.1 hub)
_sandolo_man_page(sandolo-cli.1 hub)
_sandolo_man_page(sandolo.conf.5 hub)

# The machine's settings, all commented out: a conffile (packaging/debian/conffiles), so an
# administrator's changes survive upgrades.
install(FILES "${_src}/etc/sandolo.conf" DESTINATION /etc/sandolo COMPONENT hub)

set(_icon_sizes 48 64 128 256)
add_custom_command(
    OUTPUT "${_gen}/icons/256x256/apps/sandolo.png"
    COMMAND "${Python3_EXECUTABLE}" "${_src}/make_icon.py" "${_gen}/icons" ${_icon_sizes}
    DEPENDS "${_src}/make_icon.py"
    COMMENT "Drawing the application icon"
    VERBATIM)
add_custom_target(SandoloIcons ALL DEPENDS "${_gen}/icons/256x256/apps/sandolo.png")
_sandolo_packaged(SandoloIcons)
install(DIRECTORY "${_gen}/icons/" DESTINATION share/icons/hicolor COMPONENT hub)

# The policy names the helper's installed path, which is known only when installing (CPack
# installs into /usr, "cmake --install --prefix" wherever it is told).
install(CODE "
    set(SANDOLO_HELPER_PATH \"\${CMAKE_INSTALL_PREFIX}/${_lib}/sandolo-privileged-helper\")
    configure_file(\"${PROJECT_SOURCE_DIR}/tools/privileged-helper/org.tesk.sandolo.privileged-helper.policy.in\"
                   \"${_gen}/org.tesk.sandolo.privileged-helper.policy\" @ONLY)
    file(INSTALL \"${_gen}/org.tesk.sandolo.privileged-helper.policy\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/polkit-1/actions\")
" COMPONENT hub)

# Debian wants a copyright file and a compressed changelog in each package's doc folder.
function(_sandolo_package_docs package component)
    set(PACKAGE "${package}")
    set(VERSION "${PROJECT_VERSION}")
    configure_file("${_src}/debian/changelog.in" "${_gen}/${package}/changelog" @ONLY)
    add_custom_command(
        OUTPUT "${_gen}/${package}/changelog.gz"
        COMMAND gzip -9nf -k "${_gen}/${package}/changelog"
        DEPENDS "${_gen}/${package}/changelog"
        VERBATIM)
    add_custom_target(SandoloDocs-${package} ALL DEPENDS "${_gen}/${package}/changelog.gz")
    _sandolo_packaged(SandoloDocs-${package})
    install(FILES "${_src}/debian/copyright" "${_gen}/${package}/changelog.gz"
            DESTINATION "share/doc/${package}" COMPONENT ${component})
endfunction()
_sandolo_package_docs(sandolo hub)

# Examples for administrators: the JSON contract of sandolo-cli with its schema, and the Ansible
# module with the playbook that uses it (docs/fleet.md).
install(FILES "${PROJECT_SOURCE_DIR}/docs/cli-json.md" "${PROJECT_SOURCE_DIR}/docs/cli-json.schema.json"
              "${PROJECT_SOURCE_DIR}/tests/ansible/sandolo.yml"
        DESTINATION share/doc/sandolo/examples COMPONENT hub)
install(FILES "${_src}/ansible/sandolo_product.py" DESTINATION share/sandolo/ansible/library COMPONENT hub)
_sandolo_link(sandolo_product.py "../../../sandolo/ansible/library/sandolo_product.py")
install(FILES "${_gen}/links/sandolo_product.py" DESTINATION share/doc/sandolo/examples COMPONENT hub)

#------------------------------------------------------------------------------ the sandbox
set(_sandbox_components hub)
if(TARGET SandboxAccountServer)
    list(APPEND _sandbox_components sandbox)
    _sandolo_package_docs(sandolo-sandbox sandbox)

    install(TARGETS SandboxAccountServer RUNTIME DESTINATION "${_lib}/sandbox" COMPONENT sandbox)
    _sandolo_packaged(SandboxAccountServer)
    # The stand-ins by name: whatever else lands in the folder (an editor's backup, a compiled
    # copy of the shared module) never reaches the package. The shared module is imported, never
    # run: it is installed without a run bit.
    set(_stand_ins Installer hdiutil installer osascript pkgutil xdg-open)
    list(TRANSFORM _stand_ins PREPEND "${PROJECT_SOURCE_DIR}/sandbox/bin/")
    install(PROGRAMS ${_stand_ins} DESTINATION "${_lib}/sandbox/bin" COMPONENT sandbox)
    install(FILES "${PROJECT_SOURCE_DIR}/sandbox/bin/sandbox_tar.py" DESTINATION "${_lib}/sandbox/bin"
            COMPONENT sandbox)
    install(PROGRAMS "${_src}/sandolo-sandbox" DESTINATION bin COMPONENT sandbox)
    _sandolo_man_page(sandolo-sandbox.1 sandbox)

    install(FILES "${PROJECT_SOURCE_DIR}/sandbox/accounts.json" DESTINATION share/sandolo-sandbox
            COMPONENT sandbox)
    install(FILES "${PROJECT_SOURCE_DIR}/sandbox/feed/feed.xml" DESTINATION share/sandolo-sandbox/feed
            COMPONENT sandbox)
    install(DIRECTORY "${PROJECT_BINARY_DIR}/sandbox-installers/" DESTINATION share/sandolo-sandbox/installers
            COMPONENT sandbox FILES_MATCHING PATTERN "*.dmg")
    _sandolo_packaged(SandboxInstallers)

    # The sandbox's own resources folder: its deployment settings, and the hub's other bundle
    # files through links, so that SANDOLO_RESOURCES_DIR can point the installed hub at it.
    install(FILES "${PROJECT_SOURCE_DIR}/resources/bundle/deployment.xml"
            DESTINATION "${_lib}/sandbox/Resources" COMPONENT sandbox)
    foreach(_file IN LISTS _bundle_files)
        get_filename_component(_name "${_file}" NAME)
        file(CREATE_LINK "../../Resources/${_name}" "${_gen}/sandbox-resources/${_name}" SYMBOLIC)
        install(FILES "${_gen}/sandbox-resources/${_name}" DESTINATION "${_lib}/sandbox/Resources"
                COMPONENT sandbox)
    endforeach()
endif()

#------------------------------------------------------------------------------ CPack
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sandolo)
set(CPACK_PACKAGE_VENDOR TESK)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${SANDOLO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${_sandbox_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_SANDBOX_DEPENDS hub)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SANDOLO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${SANDOLO_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(NOT CPACK_DEBIAN_COMPRESSION_TYPE)
    set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
endif()

set(CPACK_DEBIAN_HUB_PACKAGE_NAME sandolo)
set(CPACK_COMPONENT_HUB_DESCRIPTION "desktop hub for TESK products
TESK Sandolo signs in to a TESK ID account in the web browser, lists the
products the account owns and demos of the others, and installs, updates
and uninstalls them. The sandolo-cli command does the same from a terminal
or a script.
.
The deployment settings of the production services are supplied by the
packager; the sandolo-sandbox package runs the hub against local stand-ins.")
# The framework loads the X libraries when it opens a window, so the library scan cannot see them;
# libx11-6, which the hub links itself, the scan adds.
set(CPACK_DEBIAN_HUB_PACKAGE_DEPENDS
    "libxext6, libxrandr2, libxinerama1, libxcursor1, libxrender1, fonts-morisawa-bizud-gothic, xdg-utils, pkexec | policykit-1")
# No maintainer scripts: the desktop, MIME and icon databases are brought up to date by their
# own dpkg triggers on the folders the package fills.
set(CPACK_DEBIAN_HUB_PACKAGE_CONTROL_EXTRA "${_src}/debian/conffiles")

set(CPACK_DEBIAN_SANDBOX_PACKAGE_NAME sandolo-sandbox)
set(CPACK_COMPONENT_SANDBOX_DESCRIPTION "local stand-ins for running TESK Sandolo without TESK's services
A loopback account, update and download server with sample accounts and
installers, stand-ins for the macOS installer tools, and the launcher
sandolo-sandbox, which runs the installed hub or sandolo-cli against them.
It is meant for trying the hub out and for testing, never for production.")
set(CPACK_DEBIAN_SANDBOX_PACKAGE_DEPENDS "python3")

include(CPack)

# Everything the packages hold, for building them without the tests (scripts/package).
add_custom_target(SandoloPackageContents)
get_property(_packaged_targets GLOBAL PROPERTY SANDOLO_PACKAGED_TARGETS)
add_dependencies(SandoloPackageContents ${_packaged_targets})

# The packages as a user gets them (tests/package/package-test): scripts/package from two clean
# clones, so two Release builds (the second mostly from the compiler cache); it needs dpkg-deb, and
# Xvfb with xdotool for its window part, which it skips without a display.
find_program(SANDOLO_DPKG_DEB dpkg-deb)
if(SANDOLO_DPKG_DEB AND TARGET SandoloTests)
    add_test(NAME PackageInstallsAndRuns
             COMMAND "${PROJECT_SOURCE_DIR}/tests/package/package-test" "${PROJECT_BINARY_DIR}")
    set_tests_properties(PackageInstallsAndRuns PROPERTIES TIMEOUT 5400 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
endif()
