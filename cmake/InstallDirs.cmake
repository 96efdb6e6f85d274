# Install folders. Libraries go into the multiarch folder
# (lib/x86_64-linux-gnu and the like) whenever the compiler names one, in
# the packages and in any other install tree, so both have the same
# layout and the packages need no run path. -DCMAKE_INSTALL_LIBDIR=...
# still decides. GNUInstallDirs' own default, once in the cache, would
# win over this rule; that one value is replaced.
if(DEFINED CACHE{CMAKE_INSTALL_LIBDIR})
  get_property(_zel_libdir_doc CACHE CMAKE_INSTALL_LIBDIR PROPERTY HELPSTRING)
  if(CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND _zel_libdir_doc STREQUAL "Object code libraries (lib)")
    unset(CMAKE_INSTALL_LIBDIR CACHE)
  endif()
endif()
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND CMAKE_LIBRARY_ARCHITECTURE)
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}"
    CACHE PATH "Object code libraries (lib/<multiarch triplet>)")
endif()
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/PkgConfigFiles.cmake)
