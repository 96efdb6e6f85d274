# Hardening for every build type: the compile and link flags a Debian
# package build gets by default, and position-independent executables.
# Each flag is added only when the compiler or linker takes it, so that a
# cross build for a target without it (-fcf-protection is x86 only) still
# configures. Included by the top-level CMakeLists.txt after the options.
include(CheckCCompilerFlag)
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

# -pie on the executables' link line; CMAKE_POSITION_INDEPENDENT_CODE (set
# at the top) compiles everything with -fPIC/-fPIE.
check_pie_supported(OUTPUT_VARIABLE _zel_pie_msg LANGUAGES C CXX)
if(NOT CMAKE_C_LINK_PIE_SUPPORTED OR NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(FATAL_ERROR "hardening: the linker cannot make PIE executables: ${_zel_pie_msg}")
endif()

# zel_harden_compile(FLAG): FLAG for C and C++ when both compilers take it.
function(zel_harden_compile flag)
  string(MAKE_C_IDENTIFIER "ZEL_CC_${flag}" c_var)
  string(MAKE_C_IDENTIFIER "ZEL_CXX_${flag}" cxx_var)
  check_c_compiler_flag(${flag} ${c_var})
  check_cxx_compiler_flag(${flag} ${cxx_var})
  if(${c_var} AND ${cxx_var})
    add_compile_options(${flag})
  else()
    message(STATUS "hardening: ${flag} not supported here, left out")
  endif()
endfunction()

zel_harden_compile(-fstack-protector-strong)
zel_harden_compile(-fstack-clash-protection)
zel_harden_compile(-fcf-protection)
# Needs -Wformat, which -Wall gives the real compile lines.
set(CMAKE_REQUIRED_FLAGS -Wformat)
zel_harden_compile(-Werror=format-security)
unset(CMAKE_REQUIRED_FLAGS)

foreach(flag -Wl,-z,relro -Wl,-z,now)
  string(MAKE_C_IDENTIFIER "ZEL_LD_${flag}" var)
  check_linker_flag(CXX ${flag} ${var})
  if(${var})
    add_link_options(${flag})
  else()
    message(STATUS "hardening: ${flag} not supported here, left out")
  endif()
endforeach()

# _FORTIFY_SOURCE checks only what the optimiser can see, and the C
# library warns (an error under -Werror) when there is no optimisation. A
# Debug build therefore compiles with -Og, the level meant for debugging.
# The sanitizers intercept the same calls and report more: the sanitizer
# build leaves fortification out.
if(ZEL_SANITIZE)
  message(STATUS "hardening: _FORTIFY_SOURCE left out of the sanitizer build")
else()
  string(TOUPPER "${CMAKE_BUILD_TYPE}" _zel_bt)
  set(_zel_opt "${CMAKE_C_FLAGS} ${CMAKE_C_FLAGS_${_zel_bt}} ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_zel_bt}}")
  # The last -O wins, as on the compiler's command line.
  string(REGEX MATCHALL "(^| )-O[^ ]*" _zel_levels "${_zel_opt}")
  list(POP_BACK _zel_levels _zel_level)
  string(STRIP "${_zel_level}" _zel_level)
  if(_zel_level STREQUAL "" OR _zel_level STREQUAL "-O0")
    if(_zel_bt STREQUAL "" OR _zel_bt STREQUAL "DEBUG")
      add_compile_options(-Og)
      set(_zel_level -Og)
    endif()
  endif()
  if(_zel_level STREQUAL "" OR _zel_level STREQUAL "-O0")
    message(WARNING "hardening: no optimisation in this build type, so no _FORTIFY_SOURCE")
  else()
    # -U first: a compiler that defines it already would warn on a redefinition.
    add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  endif()
endif()
