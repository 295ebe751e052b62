# SPDX-License-Identifier: GPL-3.0-or-later
# A self-contained install folder, the shape a signed release archive carries: the executable
# with the libraries it loads and the programs it starts beside it in bin/, and
# share/calvora/release.json naming the release (the updater proves a download and a rollback
# copy against it).
set(CALVORA_RELEASE_IDENTIFIER "org.calvora.Calvora" CACHE STRING
    "Identifier written into release.json; the updater accepts only its own")
install(TARGETS Calvora calvora_desktop calvora_filemanager calvora_selftestcommand
        calvora-mailwebview
    RUNTIME DESTINATION bin LIBRARY DESTINATION bin)
install(PROGRAMS "${PROJECT_SOURCE_DIR}/src/webstack/roothelper/calvora-root-helper"
    DESTINATION bin)
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/release.json"
    CONTENT "{\"identifier\": \"${CALVORA_RELEASE_IDENTIFIER}\", \"version\": \"${PROJECT_VERSION}\"}\n")
install(FILES "${PROJECT_BINARY_DIR}/release.json" DESTINATION share/calvora)
