# SPDX-License-Identifier: GPL-3.0-or-later
# The signed update feed a build trusts. It reaches the code as a generated header rather than
# as compile definitions: a PEM key spans several lines, and a definition with line breaks
# breaks the build file.

# Declares the two settings and writes OUTPUT declaring calvoraUpdateFeedUrl and
# calvoraUpdatePublicKey (empty when not set); the file is rewritten only when its text changes.
function(calvora_write_update_feed output)
    set(CALVORA_UPDATE_FEED_URL "" CACHE STRING "HTTPS address of the signed release manifest")
    set(CALVORA_UPDATE_PUBLIC_KEY "" CACHE STRING "PEM Ed25519 public key that signs releases")
    # The cache holds one line per value and cuts the rest off when it is saved: a key given
    # with its line breaks (-DCALVORA_UPDATE_PUBLIC_KEY="$(cat release.pub)") is kept with each
    # break written as \n, the form a key written by hand on one line has too.
    string(REPLACE "\n" "\\n" stored "${CALVORA_UPDATE_PUBLIC_KEY}")
    if(NOT stored STREQUAL CALVORA_UPDATE_PUBLIC_KEY)
        set(CALVORA_UPDATE_PUBLIC_KEY "${stored}" CACHE STRING
            "PEM Ed25519 public key that signs releases" FORCE)
    endif()
    string(REPLACE "\\n" "\n" key "${stored}")

    # Every byte is written as an escape, so no value can end its literal early.
    set(content "// Generated from CALVORA_UPDATE_FEED_URL and CALVORA_UPDATE_PUBLIC_KEY.\n#pragma once\n")
    foreach(name calvoraUpdateFeedUrl calvoraUpdatePublicKey)
        if(name STREQUAL "calvoraUpdateFeedUrl")
            string(HEX "${CALVORA_UPDATE_FEED_URL}" hex)
        else()
            string(HEX "${key}" hex)
        endif()
        string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
        string(APPEND content "inline constexpr char ${name}[] = \"${escaped}\";\n")
    endforeach()
    file(CONFIGURE OUTPUT "${output}" CONTENT "${content}" @ONLY)
endfunction()
