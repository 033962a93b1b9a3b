# Configures the tree as ./run does, with a trace of every command, and checks
# that each find_package/find_program/find_library/find_path written in the
# project's own CMake files names a dependency whose Debian package is listed
# in tools/packages-build.txt. A dependency missing from the table below fails
# too: a new one needs its package named here and, where ./run needs it, in
# the list.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P check_run_packages.cmake

cmake_minimum_required(VERSION 3.20)

# What each dependency the CMake files may ask for comes from on Debian; an
# empty package means the compiler's own C library.
set(packageOf_Threads "")
set(packageOf_CURL libcurl4-openssl-dev)
set(packageOf_GTest libgtest-dev)
set(packageOf_Python3 python3)
set(packageOf_benchmark libbenchmark-dev)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(trace "${WORK_DIR}/trace.json")
# Without the profile-guided build: its training build configures this same
# tree again (the same find_package calls), and would build the whole program
# inside this check.
execute_process(
  COMMAND bash "${SOURCE_DIR}/tools/configure-run.sh" "${WORK_DIR}/build"
          -DOST_PROFILE_GUIDED=OFF --trace-format=json-v1 "--trace-redirect=${trace}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The configuration ./run makes failed:\n${out}\n${err}")
endif()

file(STRINGS "${SOURCE_DIR}/tools/packages-build.txt" listLines)
set(listed)
foreach(line IN LISTS listLines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line)
    list(APPEND listed "${line}")
  endif()
endforeach()

# Only calls written in the project's files count: CMake's own modules call
# find_library and the like on behalf of the project's find_package.
file(STRINGS "${trace}" calls REGEX "\"cmd\" *: *\"find_(package|program|library|path|file)\"")
set(problems)
set(seen)
foreach(call IN LISTS calls)
  string(JSON file GET "${call}" file)
  cmake_path(IS_PREFIX SOURCE_DIR "${file}" NORMALIZE inProject)
  if(NOT inProject)
    continue()
  endif()
  string(JSON cmd GET "${call}" cmd)
  string(JSON name GET "${call}" args 0)
  string(JSON line GET "${call}" line)
  if(NOT cmd STREQUAL "find_package")
    list(APPEND problems "${file}:${line}: ${cmd}(${name}) has no package in this check: name it in check_run_packages.cmake")
    continue()
  endif()
  list(APPEND seen "${name}")
  if(NOT DEFINED packageOf_${name})
    list(APPEND problems "${file}:${line}: find_package(${name}) has no Debian package in this check: name it in check_run_packages.cmake")
  elseif(NOT "${packageOf_${name}}" STREQUAL "" AND NOT "${packageOf_${name}}" IN_LIST listed)
    list(APPEND problems "${file}:${line}: find_package(${name}) needs the Debian package ${packageOf_${name}}, which tools/packages-build.txt does not list")
  endif()
endforeach()

if(NOT "CURL" IN_LIST seen)
  list(APPEND problems "the trace shows no find_package(CURL): the check no longer sees the configuration ./run makes")
endif()
if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "${text}")
endif()
list(REMOVE_DUPLICATES seen)
message(STATUS "The configuration ./run makes asks for: ${seen}; all in tools/packages-build.txt")
