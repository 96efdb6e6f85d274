# Install rules by component, and the Debian packages built from them
# ((cd build && cpack), docs/PACKAGING.md):
#
#   component  package  what
#   loaders    zel      chainpush, privpush, zel-load, kvadm, libkeyvault.so.1 and
#                       (when we build our own) libnvpair.so.1
#   dev        zel-dev  headers, .so links, static archives, pkg-config files
#   zelemu     zelemu   the driver emulator and the helpers it runs
#
# `cmake --install` without --component installs all three.

# The programs are administrator tools: sbin. zelemu is not built for a
# cross target. zel-load runs chainpush, privpush and zelemu from its own
# folder, so all four share it.
install(TARGETS chainpush privpush zel-load kvadm RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR}
  COMPONENT loaders)
if(TARGET zelemu AND NOT ZEL_SANITIZE) # a static PIE only there
  install(TARGETS zelemu RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT zelemu)
endif()
# Programs that zelemu runs itself, not the administrator: name their
# targets here. They go into libexec/zelemu, in the zelemu package, and
# find our libraries from there in any install tree.
set(ZEL_EMULATOR_HELPERS zelemu-spool)
# Built with that run path too (see ZEL_INSTALLED_ELF): two levels below
# the prefix as below build/, so its second entry is build/lib.
set(_zel_helper_rpath "$ORIGIN/../../${CMAKE_INSTALL_LIBDIR}")
if(NOT CMAKE_INSTALL_LIBDIR STREQUAL "lib")
  list(APPEND _zel_helper_rpath "$ORIGIN/../../lib")
endif()
foreach(helper IN LISTS ZEL_EMULATOR_HELPERS)
  if(TARGET ${helper})
    set_target_properties(${helper} PROPERTIES
      INSTALL_RPATH "${_zel_helper_rpath}" BUILD_WITH_INSTALL_RPATH ON)
    install(TARGETS ${helper}
      RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/zelemu COMPONENT zelemu)
  endif()
endforeach()

# Package names, also the folders under share/doc.
set(ZEL_PACKAGE_loaders zel)
set(ZEL_PACKAGE_dev zel-dev)
set(ZEL_PACKAGE_zelemu zelemu)
set(ZEL_COMPONENTS loaders dev)
if(TARGET zelemu AND NOT ZEL_SANITIZE) # a static PIE only there
  list(APPEND ZEL_COMPONENTS zelemu)
endif()

# Every package carries the copyright file and the changelog, gzipped
# without a time stamp so that two builds give the same bytes.
set(ZEL_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(ZEL_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${ZEL_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND gzip -9 -n -c ${ZEL_PACKAGING_DIR}/changelog > ${ZEL_CHANGELOG_GZ}
  DEPENDS ${ZEL_PACKAGING_DIR}/changelog
  VERBATIM)
add_custom_target(zel_changelog ALL DEPENDS ${ZEL_CHANGELOG_GZ})
foreach(comp IN LISTS ZEL_COMPONENTS)
  install(FILES ${ZEL_PACKAGING_DIR}/copyright ${ZEL_CHANGELOG_GZ}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZEL_PACKAGE_${comp}}
    COMPONENT ${comp})
endforeach()

# The lintian warnings we accept, with their reasons (docs/PACKAGING.md).
install(FILES ${ZEL_PACKAGING_DIR}/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
  RENAME ${ZEL_PACKAGE_loaders} COMPONENT loaders)
if(TARGET zelemu AND NOT ZEL_SANITIZE) # a static PIE only there
  install(FILES ${ZEL_PACKAGING_DIR}/lintian-overrides.zelemu
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
    RENAME ${ZEL_PACKAGE_zelemu} COMPONENT zelemu)
endif()

# The changelog's latest entry names the version being packaged.
file(STRINGS ${ZEL_PACKAGING_DIR}/changelog _zel_top LIMIT_COUNT 1)
if(NOT _zel_top MATCHES "^zel \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the first entry is not version ${PROJECT_VERSION}: ${_zel_top}")
endif()

set(ZEL_PACKAGE_MAINTAINER "zel maintainers <maintainers@users.noreply.c-seed-a67ca715.example>"
  CACHE STRING "Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZEL_PACKAGE_MAINTAINER}")
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put it before each
# package's own synopsis, the first line of its description below.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${ZEL_COMPONENTS})
set(CPACK_COMPONENT_DEV_DEPENDS loaders)
set(CPACK_COMPONENT_ZELEMU_DEPENDS loaders)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE zel)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# zelemu links libkeyvault and libnvpair from the zel package, which its
# component dependency names; dpkg-shlibdeps only needs to find them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_LOADERS_PACKAGE_NAME ${ZEL_PACKAGE_loaders})
set(CPACK_DEBIAN_LOADERS_PACKAGE_SECTION admin)
# zel-load rehearses every load under zelemu and refuses to load without
# it; the loaders themselves do not need it.
set(CPACK_DEBIAN_LOADERS_PACKAGE_RECOMMENDS "libnss3-tools, zelemu")
set(CPACK_DEBIAN_LOADERS_PACKAGE_SUGGESTS softhsm2)
set(CPACK_DEBIAN_LOADERS_DESCRIPTION
"load TLS server credentials into an SSL accelerator
chainpush and privpush hand the certificate chain and the private key of
one identity (a user in a realm) to the accelerator driver behind /dev/zel.
chainpush finds the certificate through NSS; privpush reads the key from
the key store libkeyvault, which kvadm, the administrator's tool, builds
and looks after. zel-load rehearses the load of an identity under the
emulator of the zelemu package before it loads it. The package holds the
four programs and the two libraries they share, libkeyvault and
libnvpair.")
configure_file(${ZEL_PACKAGING_DIR}/postinst ${CMAKE_BINARY_DIR}/packaging/loaders/postinst COPYONLY)
configure_file(${ZEL_PACKAGING_DIR}/postrm ${CMAKE_BINARY_DIR}/packaging/loaders/postrm COPYONLY)
# The loader's cache learns of the two libraries through dpkg's trigger
# (CPack's own answer, ldconfig in postinst and postrm, is what ours replace).
configure_file(${ZEL_PACKAGING_DIR}/triggers ${CMAKE_BINARY_DIR}/packaging/loaders/triggers COPYONLY)
set(CPACK_DEBIAN_LOADERS_PACKAGE_CONTROL_EXTRA
  ${CMAKE_BINARY_DIR}/packaging/loaders/postinst
  ${CMAKE_BINARY_DIR}/packaging/loaders/postrm
  ${CMAKE_BINARY_DIR}/packaging/loaders/triggers)
set(CPACK_DEBIAN_LOADERS_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${ZEL_PACKAGE_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# keyvault.pc names libcrypto, sqlite3 and libbsd for static links.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libssl-dev, libsqlite3-dev, libbsd-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION
"development files for the zel key store and name-value lists
Headers, shared-library links, static archives and pkg-config files
(keyvault, libnvpair) for programs that read the key store through
libkeyvault or build and unpack name-value lists with libnvpair.")

set(CPACK_DEBIAN_ZELEMU_PACKAGE_NAME ${ZEL_PACKAGE_zelemu})
set(CPACK_DEBIAN_ZELEMU_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_ZELEMU_PACKAGE_RECOMMENDS libnss3-tools)
set(CPACK_DEBIAN_ZELEMU_PACKAGE_SUGGESTS softhsm2)
set(CPACK_DEBIAN_ZELEMU_DESCRIPTION
"user-space emulator of the zel accelerator driver
zelemu runs chainpush or privpush unchanged against an emulated /dev/zel
and keeps what they hand over in a spool folder, where zelemu show prints
it and checks that the private key belongs to the chain's first
certificate, and zelemu serve answers TLS with it. For test hosts, and
for the rehearsal that zel-load runs before every real load.")

# After CPack has installed each component into its staging folder: what
# an install tree needs and a package must not have (run paths, relocatable
# pkg-config prefixes), and the static archives' debug sections.
set(CPACK_STRIP_TOOL "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageFixup.cmake)
include(CPack)
