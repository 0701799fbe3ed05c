# cmake --install puts the package and the tool under one prefix; there
# python -m tavrorec finds the tool in the prefix's bin and runs it.
# -DBUILD_DIR=... -DWORK=... -DPYTHON=... -DPACKAGE_DIR=<relative to prefix> -DVERSION=...
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${err}")
endif()
foreach(f bin/tavrorec ${PACKAGE_DIR}/tavrorec/_cli.py ${PACKAGE_DIR}/tavrorec/py.typed)
  if(NOT EXISTS ${WORK}/${f})
    message(FATAL_ERROR "cmake --install did not install ${f}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=TAVROREC_TOOL PYTHONPATH=${WORK}/${PACKAGE_DIR}
                        ${PYTHON} -c "import tavrorec._cli as c; print(c.find_tool())"
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE found ERROR_VARIABLE err)
string(STRIP "${found}" found)
if(NOT rc EQUAL 0 OR NOT found STREQUAL "${WORK}/bin/tavrorec")
  message(FATAL_ERROR "the installed package found the tool '${found}', not ${WORK}/bin/tavrorec (${err})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${WORK}/${PACKAGE_DIR} ${PYTHON} -m tavrorec --version
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "tavrorec ${VERSION}")
  message(FATAL_ERROR "python -m tavrorec --version from the installed package gave (status ${rc}): ${out}${err}")
endif()
message(STATUS "the installed package runs the installed tool")
