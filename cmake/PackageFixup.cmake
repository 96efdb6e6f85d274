# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once the components are installed
# into their staging folders, before the packages are made. A package
# lives under /usr, where the system multiarch folder needs no run path,
# and its pkg-config files name /usr plainly (a path through ${pcfiledir}
# would put -I/usr/include on compile lines). Static archives keep their
# symbols but lose their debug sections, as programs and shared objects
# lose theirs through CPACK_STRIP_FILES; the compiler's .comment goes too.
if(CPACK_TEMPORARY_DIRECTORY)
  set(_root "${CPACK_TEMPORARY_DIRECTORY}")
else()
  set(_root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
set(_prefix "${CPACK_PACKAGING_INSTALL_PREFIX}")

file(GLOB_RECURSE _files LIST_DIRECTORIES false "${_root}/*")
foreach(f IN LISTS _files)
  if(IS_SYMLINK "${f}")
    continue()
  endif()
  if(f MATCHES "\\.pc$")
    file(READ "${f}" pc)
    string(REGEX REPLACE "(^|\n)prefix=[^\n]*" "\\1prefix=${_prefix}" pc "${pc}")
    file(WRITE "${f}" "${pc}")
  elseif(f MATCHES "\\.a$")
    execute_process(COMMAND "${CPACK_STRIP_TOOL}" --strip-debug --enable-deterministic-archives
        --remove-section=.comment --remove-section=.note "${f}"
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "package fixup: cannot strip ${f}")
    endif()
  else()
    file(READ "${f}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      file(RPATH_REMOVE FILE "${f}")
      execute_process(COMMAND "${CPACK_STRIP_TOOL}" --remove-section=.comment "${f}"
        RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "package fixup: cannot strip ${f}")
      endif()
    endif()
  endif()
endforeach()
