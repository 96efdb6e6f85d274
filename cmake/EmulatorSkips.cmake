# Tests that cannot pass under qemu-user, each with the reason. Included by
# tests/CMakeLists.txt in cross builds, after the suites are added. A skipped
# test stays listed: ctest shows it as "Not Run (Disabled)" and
# docs/BIGENDIAN.md gives the reasons.

# zel_skip_under_emulator(DIR TARGET REGEX REASON)
# Disables the discovered tests of gtest binary TARGET (in tests/DIR) whose
# names match REGEX.
function(zel_skip_under_emulator dir target regex reason)
  set(src ${PROJECT_SOURCE_DIR}/tests/${dir})
  if(NOT TARGET ${target})
    return()
  endif()
  string(MD5 key "${regex}")
  string(SUBSTRING ${key} 0 8 key)
  set(file ${CMAKE_BINARY_DIR}/tests/${dir}/${target}-skip-${key}.cmake)
  # Read by ctest after the discovered list ${target}_TESTS.
  file(WRITE ${file} "# ${reason}\n"
    "foreach(t IN LISTS ${target}_TESTS)\n"
    "  if(t MATCHES [==[${regex}]==])\n"
    "    set_tests_properties(\"\${t}\" PROPERTIES DISABLED TRUE)\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY ${src} APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# Blanking the password word of argv shows in the process list only for a
# native process: qemu-user serves the guest's /proc/self/cmdline from its
# own copy of the arguments, and the host's process list shows qemu's.
zel_skip_under_emulator(identity identity_test
  "^IdentityPassword\\.ArgumentWordIsBlankedInProcessList$"
  "qemu-user keeps its own copy of the guest's arguments for /proc/PID/cmdline")
