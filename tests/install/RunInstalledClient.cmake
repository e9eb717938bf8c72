# Installs the current build into a temporary prefix (nothing is rebuilt),
# then configures, builds and runs a small client against it with
# find_package(tvcore), and a second one with the pkg-config file; then the
# first against the build tree itself (find_package with CMAKE_PREFIX_PATH at
# the build folder), which offers no pkg-config file; no LD_LIBRARY_PATH is
# set. No installed library and no client searches the
# working folder for the libraries it needs (tests/CheckRunPaths.cmake).
#   cmake -DBUILD_DIR=<build tree> -DCLIENT_DIR=<client sources> -DWORK=<dir>
#         -DCXX=<compiler> [-DSANITIZE_FLAGS=<flags>] -P RunInstalledClient.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../CheckRunPaths.cmake)

function(run)
  cmake_parse_arguments(ARG "" "DIR;OUT" "COMMAND" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${WORK})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${ARG_COMMAND}
                  WORKING_DIRECTORY ${ARG_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARG_COMMAND}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  if(ARG_OUT)
    set(${ARG_OUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

function(expect output)
  foreach(line IN LISTS ARGN)
    string(FIND "${output}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "missing from the output: '${line}'\n--- output:\n${output}")
    endif()
  endforeach()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/run)
set(prefix ${WORK}/prefix)
run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The installed libraries search no working folder for what they need.
file(GLOB installed_libraries ${prefix}/lib*/libtv*.so.* ${prefix}/lib*/*/libtv*.so.*)
if(NOT installed_libraries)
  message(FATAL_ERROR "no library installed in ${prefix}")
endif()
tvcore_check_run_paths(${installed_libraries})

# Private headers stay out of the installation.
foreach(h platform/tvgeom/GeosBridge.h engines/sqlite/TvSqliteUtil.h engines/sqlite/TvSqliteInternal.h)
  if(EXISTS ${prefix}/include/tvcore/${h})
    message(FATAL_ERROR "a private header was installed: ${h}")
  endif()
endforeach()

# The CMake package.
# What the library does not do and how it behaves, beside the headers.
foreach(doc README.md behaviour.md)
  if(NOT EXISTS ${prefix}/share/doc/tvcore/${doc})
    message(FATAL_ERROR "not installed: share/doc/tvcore/${doc}")
  endif()
endforeach()

run(COMMAND ${CMAKE_COMMAND} -S ${CLIENT_DIR} -B ${WORK}/build -DCMAKE_PREFIX_PATH=${prefix}
            -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${SANITIZE_FLAGS}"
            "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}" -DTVCORE_INCLUDE_ROOT=${prefix}/include/tvcore)
run(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build)
run(COMMAND ${WORK}/build/client DIR ${WORK}/run OUT out)
expect("${out}" "dataset 城市" "dataset 道路" "record 北京 100" "thumbnails vector raster" "chinese path ok" "critical ok"
       "client ok")
run(COMMAND ${WORK}/build/texts DIR ${WORK}/run OUT out)
expect("${out}" "message 13104: 打开数据集失败" "texts ok")

# The pkg-config file.
file(GLOB pc_file ${prefix}/lib*/pkgconfig/tvcore.pc ${prefix}/lib*/*/pkgconfig/tvcore.pc)
if(NOT pc_file)
  message(FATAL_ERROR "no tvcore.pc in ${prefix}")
endif()
get_filename_component(pc_dir ${pc_file} DIRECTORY)
find_program(PKG_CONFIG pkg-config REQUIRED)
run(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} ${PKG_CONFIG} --cflags --libs tvcore OUT flags)
string(STRIP "${flags}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(sanitize UNIX_COMMAND "${SANITIZE_FLAGS}")
# Built with nothing but what pkg-config gives (and GBK literals), and run
# without LD_LIBRARY_PATH: the libraries' run path comes with the flags.
run(COMMAND ${CXX} -std=c++17 -fexec-charset=GBK ${sanitize} ${CLIENT_DIR}/client.cpp -o ${WORK}/client_pc ${flags})
file(REMOVE ${WORK}/run/client.tvdb)
run(COMMAND ${WORK}/client_pc DIR ${WORK}/run OUT out)
expect("${out}" "dataset 城市" "dataset 道路" "record 北京 100" "thumbnails vector raster" "chinese path ok" "critical ok"
       "client ok")
run(COMMAND ${CXX} -std=c++17 ${sanitize} ${CLIENT_DIR}/texts.cpp -o ${WORK}/texts_pc ${flags})
run(COMMAND ${WORK}/texts_pc DIR ${WORK}/run OUT out)
expect("${out}" "message 13104: 打开数据集失败" "texts ok")

# The build tree as a package: its targets' header folders and libraries
# are there (CMake refuses an imported target whose include folder is
# missing). Only the client that does the work is built (the installed
# headers are not at stake here).
run(COMMAND ${CMAKE_COMMAND} -S ${CLIENT_DIR} -B ${WORK}/tree -DCMAKE_PREFIX_PATH=${BUILD_DIR}
            -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${SANITIZE_FLAGS}"
            "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}" OUT out)
expect("${out}" "tvcore from ${BUILD_DIR}/tvcoreConfig.cmake")
run(COMMAND ${CMAKE_COMMAND} --build ${WORK}/tree --target client)
file(MAKE_DIRECTORY ${WORK}/run-tree)
run(COMMAND ${WORK}/tree/client DIR ${WORK}/run-tree OUT out)
expect("${out}" "dataset 城市" "dataset 道路" "record 北京 100" "thumbnails vector raster" "chinese path ok" "critical ok"
       "client ok")
# A pkg-config file there would name folders that are the installation's.
if(EXISTS ${BUILD_DIR}/tvcore.pc)
  message(FATAL_ERROR "a pkg-config file in the build folder: ${BUILD_DIR}/tvcore.pc")
endif()

# Nor do the clients built against them.
tvcore_check_run_paths(${WORK}/build/client ${WORK}/build/texts ${WORK}/client_pc ${WORK}/texts_pc
                       ${WORK}/tree/client)

file(REMOVE_RECURSE ${WORK})
