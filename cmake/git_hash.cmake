# Run at every build. OUTPUT is touched only when the commit has changed.
execute_process(COMMAND git rev-parse HEAD OUTPUT_VARIABLE commit RESULT_VARIABLE failed ERROR_QUIET)
if(failed)
  set(commit 0000000)
endif()
string(SUBSTRING ${commit} 0 7 hash)
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT [[
#include "embedded.hpp"

std::string_view velunda::embedded::git_hash() { return "@hash@"; }
]])
