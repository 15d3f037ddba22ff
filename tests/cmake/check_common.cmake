# Helpers of the binutils checks: fail counts a failure and goes on; run
# stops the check when a tool fails.
set(_failures 0)
macro(fail msg)
  message(SEND_ERROR "${msg}")
  math(EXPR _failures "${_failures} + 1")
endmacro()
function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE _o RESULT_VARIABLE _rc ERROR_VARIABLE _e)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${_e}")
  endif()
  set(${out} "${_o}" PARENT_SCOPE)
endfunction()
