# Writes the build identifiers of libtarn_game_sandbox into OUTPUT (a header), run on every build:
# the source's git revision (40 zeros outside a git checkout) and the SHA-256 of the uncommitted diff
# the build is made from (of nothing when the tree is clean). The header changes only when they do.
execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse HEAD
                OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rev_failed ERROR_QUIET)
if(rev_failed OR NOT rev MATCHES "^[0-9a-f]+$")
  string(REPEAT "0" 40 rev)
  set(diff "")
else()
  execute_process(COMMAND git -C ${SOURCE_DIR} diff --binary HEAD
                  OUTPUT_VARIABLE diff RESULT_VARIABLE diff_failed ERROR_QUIET)
  if(diff_failed)
    set(diff "")
  endif()
endif()
string(SHA256 patch_hash "${diff}")
set(content "#pragma once\n// Generated at build time.\n#define TARN_BUILD_CRATE_REV \"${rev}\"\n#define TARN_BUILD_PATCH_HASH \"${patch_hash}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUTPUT} "${content}")
endif()
