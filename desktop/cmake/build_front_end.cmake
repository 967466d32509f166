# One step of the build, run with cmake -P: installs the front end's packages when the lock
# changed since the last install (the same check as scripts/setup), builds the front end
# into desktop/dist and writes the embedded table from it. Held under a lock, so two build
# folders of one tree never write desktop/dist at the same time or read it half written.
#   -DNPM= -DFRONTEND_DIR= -DDIST_DIR= -DEMBED= -DOUTPUT=
cmake_minimum_required(VERSION 3.25)

file(LOCK "${FRONTEND_DIR}/.build.lock" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
  message(FATAL_ERROR "front end: could not take ${FRONTEND_DIR}/.build.lock: ${locked}")
endif()

set(lock "${FRONTEND_DIR}/package-lock.json")
set(installed "${FRONTEND_DIR}/node_modules/.velmora-lock")
set(same 1)
if(EXISTS "${installed}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${lock}" "${installed}" RESULT_VARIABLE same)
endif()
if(NOT same EQUAL 0)
  message(STATUS "front end: npm ci")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${FRONTEND_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "front end: npm ci failed (${rc})")
  endif()
  file(COPY_FILE "${lock}" "${installed}")
endif()

execute_process(COMMAND "${NPM}" run --silent build WORKING_DIRECTORY "${FRONTEND_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "front end: npm run build failed (${rc})")
endif()

execute_process(COMMAND "${EMBED}" "${OUTPUT}" "${DIST_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "front end: embedding ${DIST_DIR} failed (${rc})")
endif()
