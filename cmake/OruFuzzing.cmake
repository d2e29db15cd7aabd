# Fuzz targets. A target file defines LLVMFuzzerTestOneInput and fuzzSeeds (engine/fuzz/fuzz_target.h).
# In every native build it becomes NAME_driver, a bounded run over its seeds and a fixed number of
# mutations of them that CTest runs in seconds. With ORU_FUZZ (clang, the `fuzz` preset) every
# library is built with libFuzzer's coverage instrumentation and the target also becomes NAME_fuzz,
# a libFuzzer program; scripts/fuzz.sh runs those.
option(ORU_FUZZ "Build the libFuzzer programs and instrument every library for them (clang only)" OFF)
if(ORU_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORU_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

function(oru_add_fuzz_target name)
  if(WIN32)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SOURCE;RUNS" "LIBS" ${ARGN})
  add_executable(${name}_driver ${ARG_SOURCE} ${CMAKE_SOURCE_DIR}/engine/fuzz/fuzz_driver_main.cpp)
  oru_warnings(${name}_driver)
  target_link_libraries(${name}_driver PRIVATE ${ARG_LIBS})
  add_test(NAME fuzz_${name}_driver COMMAND ${name}_driver --runs ${ARG_RUNS})
  set_tests_properties(fuzz_${name}_driver PROPERTIES LABELS fuzz)
  if(ORU_FUZZ)
    add_executable(${name}_fuzz ${ARG_SOURCE})
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name}_fuzz PRIVATE ${ARG_LIBS})
  endif()
endfunction()
