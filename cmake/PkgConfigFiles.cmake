# zel_pkgconfig_file(IN OUT): configures a pkg-config file whose paths
# follow the file wherever the tree is installed: prefix is found from
# ${pcfiledir}, which is <prefix>/<libdir>/pkgconfig. The depth of libdir
# counts (lib, lib64, lib/x86_64-linux-gnu). An absolute libdir or
# includedir stays absolute, as it was asked for.
function(zel_pkgconfig_file in out)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(ZEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    set(ZEL_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
  else()
    set(ZEL_PC_PREFIX "\${pcfiledir}/..")
    string(REPLACE "/" ";" parts "${CMAKE_INSTALL_LIBDIR}")
    foreach(part IN LISTS parts)
      if(NOT part STREQUAL "" AND NOT part STREQUAL ".")
        string(APPEND ZEL_PC_PREFIX "/..")
      endif()
    endforeach()
    set(ZEL_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  endif()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(ZEL_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
  else()
    set(ZEL_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  endif()
  configure_file(${in} ${out} @ONLY)
endfunction()
