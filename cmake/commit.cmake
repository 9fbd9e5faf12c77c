# Writes OUT with the source tree's commit (empty outside a git checkout),
# only when it changed, so a build after a commit names the new one without
# rebuilding what does not use it.
execute_process(COMMAND git -C "${SRC}" rev-parse --short=12 HEAD
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE failed ERROR_QUIET)
if(failed)
    set(commit "")
endif()
set(text "// Made at build time: the commit this build is of.\n#pragma once\n#define SORV_COMMIT \"${commit}\"\n")
if(EXISTS "${OUT}")
    file(READ "${OUT}" old)
endif()
if(NOT "${old}" STREQUAL "${text}")
    file(WRITE "${OUT}" "${text}")
endif()
