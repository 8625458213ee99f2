# Fails when the core linked into the plug-in calls anything that throws: the exports have no
# handler because nothing below them throws. Lists the undefined symbols of the core library
# and looks for the runtime's ways to throw: __cxa_throw and its kin, std::__throw_* (what
# std::string, std::vector and the like call when they fail) and the throwing operator new.
# __cxa_throw_bad_array_new_length is let through: new[] keeps it for counts that
# try_allocate already refuses (common/memory.h).
#   cmake -DNM=<nm> -DCORE=<liborv_core.a> -P check_core_throws_nothing.cmake
execute_process(COMMAND ${NM} -u -A ${CORE} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -u ${CORE} failed (${status})")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "[ \t]U[ \t]+_*(cxa_throw|cxa_rethrow|cxa_allocate_exception|cxa_begin_catch|ZSt[0-9]+__throw_[A-Za-z_]+|Zn[wa][jmy](St11align_val_t)?)$")
    string(APPEND found "  ${line}\n")
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "the core calls code that throws:\n${found}")
endif()
message(STATUS "core_throws_nothing: no throwing call in ${CORE}")
