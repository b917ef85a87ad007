# Runs PROGRAM with ARGS and fails unless it exits 0 and its standard output
# matches the regular expression SHAPE as a whole.
execute_process(COMMAND ${PROGRAM} ${ARGS}
                RESULT_VARIABLE status
                OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${status}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(NOT out MATCHES "${SHAPE}")
  message(FATAL_ERROR "unexpected output of ${PROGRAM}:\n${out}")
endif()
message(STATUS "output of ${PROGRAM}:\n${out}")
