# Checks that no library or program searches the working folder for the
# libraries it needs: the dynamic loader reads an empty entry of a run path
# (DT_RUNPATH or DT_RPATH: "", a leading or trailing ":", "::") as the
# working folder, and a relative entry against it, so that a program run
# from a folder another user may write would load that user's libraries.
# Every entry must be a full path or begin with $ORIGIN.
#   cmake -DFILES=<file listing one ELF file a line> -P CheckRunPaths.cmake
# or, included, tvcore_check_run_paths(<ELF file>...).

# Fails naming every file whose run path has such an entry, or that cannot
# be read.
function(tvcore_check_run_paths)
  find_program(TVCORE_READELF NAMES readelf ${CMAKE_READELF} REQUIRED)
  set(faults "")
  foreach(file IN LISTS ARGN)
    execute_process(COMMAND ${TVCORE_READELF} -d ${file} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      string(APPEND faults "\n  ${file}: readelf failed (${rc}): ${err}")
      continue()
    endif()
    string(REGEX MATCHALL "Library (runpath|rpath): \\[[^]\n]*\\]" entries "${out}")
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "^Library (runpath|rpath): \\[(.*)\\]$" "\\2" path "${entry}")
      if(path STREQUAL "" OR path MATCHES "(^:|::|:$)")
        string(APPEND faults "\n  ${file}: an empty entry in [${path}]")
        continue()
      endif()
      string(REPLACE ":" ";" parts "${path}")
      foreach(part IN LISTS parts)
        if(NOT part MATCHES "^(/|\\$ORIGIN(/|$)|\\$\\{ORIGIN\\}(/|$))")
          string(APPEND faults "\n  ${file}: the relative entry \"${part}\" in [${path}]")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(faults)
    message(FATAL_ERROR "run paths that search the working folder:${faults}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT FILES)
    message(FATAL_ERROR "usage: cmake -DFILES=<list of ELF files> -P CheckRunPaths.cmake")
  endif()
  file(STRINGS ${FILES} elf_files)
  list(LENGTH elf_files count)
  if(count EQUAL 0)
    message(FATAL_ERROR "no file listed in ${FILES}")
  endif()
  tvcore_check_run_paths(${elf_files})
  message(STATUS "${count} libraries and programs: no run path searches the working folder")
endif()
