# Profile-guided optimisation of a Release build with g++.
#
# Most runs of the program are short, and their time goes less to the
# instructions executed than to fetching code: the hot path of a transform
# crosses the parser, the XPath engine and the XSLT executors, well over the
# processor's instruction cache. A profile lets the compiler put the hot parts
# of each function together and the cold ones (errors, rare cases) apart.
#
# At the first configuration of a build folder, a copy of the program made
# with -fprofile-generate is built under <build>/profile/build and run over
# tools/training; the counts it leaves in <build>/profile/data-<time> guide the
# compilation of every target of the build. The profile is made once per
# build folder: a source changed later keeps the counts of the functions it
# did not change, and the compiler ignores those of the ones it did or whose
# lines moved (no warning). Removing <build>/profile makes it anew at the next
# configuration.
# When the training build or a training run fails, the build goes on without
# a profile and says so; -DOST_PROFILE_GUIDED=OFF leaves it out altogether.

option(OST_PROFILE_GUIDED "Optimise a Release build with g++ by a profile of training runs" ON)
# Set only on the training build itself: the program is built to count, its
# headers reached through the links of the build it trains for.
set(OST_PROFILE_GENERATE "" CACHE PATH "Folder the training build writes its counts to (set by the build itself)")
set(OST_LAYERS_ROOT "" CACHE PATH "Folder of the layer include links (set by the build itself)")
mark_as_advanced(OST_PROFILE_GENERATE OST_LAYERS_ROOT)

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  return()
endif()

if(OST_PROFILE_GENERATE)
  # Object files are named relative to the build folder in the counts, so
  # that the optimising build in another folder finds them.
  add_compile_options(-fprofile-generate=${OST_PROFILE_GENERATE} -fprofile-prefix-path=${CMAKE_BINARY_DIR}
                      -fprofile-update=prefer-atomic)
  add_link_options(-fprofile-generate)
  return()
endif()

if(NOT OST_PROFILE_GUIDED OR NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  return()
endif()

set(profileRoot ${CMAKE_BINARY_DIR}/profile)
# Names the folder of the counts once they are made. Each training writes to
# a folder of its own, so that the compile options change and every object
# is compiled again with the new counts.
set(profileDone ${profileRoot}/trained)
set(profileFailed ${profileRoot}/failed)

# Runs one step of the training; on failure records why (the end of what
# the step printed) and gives up.
function(ost_profile_step result description)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(LENGTH "${out}" length)
    if(length GREATER 4000)
      math(EXPR from "${length} - 4000")
      string(SUBSTRING "${out}" ${from} -1 out)
      set(out "...${out}")
    endif()
    file(WRITE ${profileFailed} "${description} failed (status ${status}):\n${out}")
    set(${result} FALSE PARENT_SCOPE)
  else()
    set(${result} TRUE PARENT_SCOPE)
  endif()
endfunction()

# What the build was configured with reaches the training build, so that
# both compile the same code.
set(forwarded)
foreach(setting CMAKE_CXX_FLAGS CMAKE_CXX_FLAGS_RELEASE CMAKE_EXE_LINKER_FLAGS CMAKE_PREFIX_PATH
                CMAKE_TOOLCHAIN_FILE CMAKE_CXX_COMPILER_LAUNCHER CMAKE_MAKE_PROGRAM)
  if(DEFINED ${setting} AND NOT "${${setting}}" STREQUAL "")
    list(APPEND forwarded "-D${setting}=${${setting}}")
  endif()
endforeach()

if(NOT EXISTS ${profileDone} AND NOT EXISTS ${profileFailed})
  message(STATUS "Building a counting copy of ostxslt and running it over tools/training (once per build folder)")
  file(REMOVE_RECURSE ${profileRoot})
  file(MAKE_DIRECTORY ${profileRoot})
  string(TIMESTAMP made "%Y%m%d%H%M%S")
  set(profileData ${profileRoot}/data-${made})
  cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
  set(ok TRUE)
  ost_profile_step(ok "Configuring the training build"
    ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${profileRoot}/build -G ${CMAKE_GENERATOR}
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DOST_BUILD_TESTS=OFF -DOST_BUILD_BENCH=OFF -DOST_PROFILE_GENERATE=${profileData}
    -DOST_LAYERS_ROOT=${CMAKE_BINARY_DIR}/layers ${forwarded})
  if(ok)
    # The generators that run while the program builds count too: their
    # counts go to a folder that is thrown away.
    ost_profile_step(ok "Building the training program"
      ${CMAKE_COMMAND} -E env GCOV_PREFIX=${profileRoot}/discarded
      ${CMAKE_COMMAND} --build ${profileRoot}/build --target ostxslt -j ${jobs})
  endif()
  if(ok)
    ost_profile_step(ok "Training"
      bash ${CMAKE_SOURCE_DIR}/tools/training/train.sh ${profileRoot}/build/src/app/ostxslt ${profileRoot}/work)
  endif()
  # Only the counts are kept.
  file(REMOVE_RECURSE ${profileRoot}/build ${profileRoot}/work ${profileRoot}/discarded)
  if(ok)
    file(WRITE ${profileDone} "${profileData}")
  else()
    file(REMOVE_RECURSE ${profileData})
    file(READ ${profileFailed} why)
    message(WARNING "Building without a profile: ${why}\n"
                    "Remove ${profileRoot} to try again at the next configuration.")
  endif()
elseif(EXISTS ${profileFailed})
  message(WARNING "Building without a profile: the training failed (${profileFailed} says why); "
                  "remove ${profileRoot} to try again.")
endif()

if(EXISTS ${profileDone})
  file(READ ${profileDone} profileData)
  string(STRIP "${profileData}" profileData)
endif()
if(EXISTS ${profileDone} AND IS_DIRECTORY "${profileData}")
  add_compile_options(-fprofile-use=${profileData} -fprofile-partial-training -fprofile-correction -fprofile-prefix-path=${CMAKE_BINARY_DIR}
                      -Wno-missing-profile -Wno-coverage-mismatch)
endif()
