# Cross build for s390x-linux-gnu, the big-endian target, run under qemu-user.
#
# Needs Debian's crossbuild-essential-s390x and qemu-user-static, and a guest
# root ZEL_S390X_SYSROOT (-D or the environment) holding the s390x libraries
# that do not install through multiarch, unpacked from their packages, with
# the cross toolchain's C and C++ run-time linked into its lib/.
# scripts/test-bigendian prepares all of it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)

set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

if(NOT ZEL_S390X_SYSROOT AND DEFINED ENV{ZEL_S390X_SYSROOT})
  set(ZEL_S390X_SYSROOT "$ENV{ZEL_S390X_SYSROOT}")
endif()
if(NOT ZEL_S390X_SYSROOT)
  message(FATAL_ERROR "toolchain-s390x: set ZEL_S390X_SYSROOT to the s390x guest root "
    "(scripts/test-bigendian makes one in build-s390x/sysroot)")
endif()
# try_compile projects read this file again; they need the root too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZEL_S390X_SYSROOT)
set(_zel_root "${ZEL_S390X_SYSROOT}")

# Libraries and headers: the guest root first, then multiarch s390x
# packages of the host (/usr/lib/s390x-linux-gnu). Programs are the host's.
set(CMAKE_FIND_ROOT_PATH "${_zel_root}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config sees only the guest's .pc files, and prefixes their paths.
set(ENV{PKG_CONFIG_LIBDIR}
  "${_zel_root}/usr/lib/s390x-linux-gnu/pkgconfig:${_zel_root}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${_zel_root}")
unset(ENV{PKG_CONFIG_PATH})

# Headers that differ per architecture (openssl/opensslconf.h) sit in the
# multiarch folder, which the cross compiler does not search by itself.
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES "${_zel_root}/usr/include/s390x-linux-gnu")
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES "${_zel_root}/usr/include/s390x-linux-gnu")

# The linker resolves the unpacked libraries' own dependencies there.
set(_zel_link "-Wl,-rpath-link,${_zel_root}/usr/lib/s390x-linux-gnu")
string(APPEND _zel_link " -Wl,-rpath-link,${_zel_root}/lib/s390x-linux-gnu")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_zel_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_zel_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_zel_link}")

# The static emulator, so that LD_PRELOAD and the like in a test's
# environment reach the guest's loader and not the host's. -L makes the
# guest root the guest's /: its loader finds the unpacked libraries in the
# standard places, with no library path to pass.
find_program(ZEL_QEMU_S390X NAMES qemu-s390x-static qemu-s390x REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${ZEL_QEMU_S390X};-L;${_zel_root}")
