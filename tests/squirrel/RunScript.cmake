# Runs one conformance script and compares its output with the expectation files.
execute_process(COMMAND ${SQ} ${NAME}.nut
                WORKING_DIRECTORY ${DIR}
                OUTPUT_VARIABLE out
                ERROR_VARIABLE err
                RESULT_VARIABLE rc)
file(READ ${DIR}/${NAME}.out expected)
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "stdout differs\n--- expected\n${expected}\n--- actual\n${out}\n--- stderr\n${err}")
endif()
if(EXISTS ${DIR}/${NAME}.err)
  file(READ ${DIR}/${NAME}.err expected_err)
  if(rc EQUAL 0)
    message(FATAL_ERROR "the script should have failed")
  endif()
  if(NOT err STREQUAL expected_err)
    message(FATAL_ERROR "stderr differs\n--- expected\n${expected_err}\n--- actual\n${err}")
  endif()
elseif(NOT rc EQUAL 0)
  message(FATAL_ERROR "sq failed (${rc})\n${err}")
endif()
