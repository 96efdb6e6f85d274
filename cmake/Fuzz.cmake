# The libFuzzer targets (tests/fuzz), built from the same libraries as the
# programs. Every object is compiled with the fuzzer's coverage hooks, and
# with the sanitizers (ZEL_SANITIZE), so that a fault anywhere below a
# target shows. scripts/fuzz configures a build folder with this option,
# builds the target zel_fuzz and runs each fuzzer.
if(NOT ZEL_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZEL_FUZZ needs clang (libFuzzer): -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
endif()
if(NOT ZEL_SANITIZE)
  message(FATAL_ERROR "ZEL_FUZZ needs ZEL_SANITIZE=ON")
endif()
add_compile_options(-fsanitize=fuzzer-no-link)
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/fuzz ${CMAKE_BINARY_DIR}/fuzz)

# clang links the sanitizer runtimes into programs only, so a shared
# library of this build leaves their symbols to the program that loads it:
# libkeyvault's -Wl,--no-undefined is lifted once its target exists.
function(zel_fuzz_allow_runtime_symbols)
  set_property(TARGET keyvault APPEND PROPERTY LINK_OPTIONS -Wl,-z,undefs)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL zel_fuzz_allow_runtime_symbols)
