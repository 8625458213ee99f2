# Fails when the DLL holds an instruction that resets the x87 unit (FNINIT, FINIT). The C
# runtime's thread-attach hook runs _fpreset in every thread the host starts while the DLL is
# loaded; a reset there gives the host's threads another control word. Wine restores a new
# thread's floating-point state after the attach callbacks, so only the code itself shows it.
#   cmake -DOBJDUMP=<objdump> -DDLL=<ORV.In.EH4.dll> -P check_dll_resets_no_fpu.cmake
execute_process(COMMAND ${OBJDUMP} -d ${DLL} OUTPUT_VARIABLE code RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -d ${DLL} failed (${status})")
endif()
string(REGEX MATCHALL "[^\n]*\tf(n)?init[^\n]*" found "${code}")
if(found)
  string(REPLACE ";" "\n  " found "${found}")
  message(FATAL_ERROR "the DLL resets the x87 unit:\n  ${found}")
endif()
message(STATUS "dll_resets_no_fpu: no FNINIT or FINIT in ${DLL}")
