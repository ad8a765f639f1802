# The GIMP plug-in (gimp/): the procedure plug-in-halvex-dither and its
# dialog, a thin C program on libhalvex and GIMP 2.10's plug-in libraries
# (libgimp, libgimpui, GTK 2, from libgimp2.0-dev). It installs where GIMP
# looks for plug-ins under the prefix (for /usr, GIMP's own plug-in folder;
# `make install` registers other prefixes for the user with gimptool-2.0),
# and the .deb ships it as the package halvex-gimp.
if(HALVEX_BUILD_FUZZ)
  return()
endif()
pkg_check_modules(GIMP QUIET IMPORTED_TARGET gimp-2.0>=2.10 gimpui-2.0>=2.10)
if(NOT GIMP_FOUND)
  message(STATUS "GIMP plug-in: off (libgimp2.0-dev missing)")
  return()
endif()
message(STATUS "GIMP plug-in: GIMP ${GIMP_gimp-2.0_VERSION}")
enable_language(C)

file(GLOB gimp_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/gimp/*.c)
add_executable(halvex_gimp ${gimp_sources})
set_target_properties(halvex_gimp PROPERTIES OUTPUT_NAME halvex-gimp RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/gimp
  C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_link_libraries(halvex_gimp PRIVATE libhalvex PkgConfig::GIMP Threads::Threads m)
# GTK's and GIMP's callbacks have fixed signatures whose arguments the plug-in
# often does not need.
target_compile_options(halvex_gimp PRIVATE -Wno-unused-parameter)

# GIMP's plug-in folder relative to GIMP's prefix: lib/gimp/2.0/plug-ins.
pkg_get_variable(gimp_prefix gimp-2.0 prefix)
pkg_get_variable(gimp_libdir gimp-2.0 gimplibdir)
pkg_get_variable(gimp_datadir gimp-2.0 gimpdatadir)
if(gimp_libdir MATCHES "^${gimp_prefix}/")
  file(RELATIVE_PATH gimp_plugins "${gimp_prefix}" "${gimp_libdir}/plug-ins")
else()
  set(gimp_plugins lib/gimp/2.0/plug-ins)
endif()
set(HALVEX_GIMP_PLUGIN_DIR ${gimp_plugins}/halvex-gimp CACHE STRING
  "Where make install puts the GIMP plug-in, under the prefix (GIMP 2.10 runs plug-ins/NAME/NAME)")
file(RELATIVE_PATH gimp_to_lib "/${HALVEX_GIMP_PLUGIN_DIR}" "/${CMAKE_INSTALL_LIBDIR}")
set_target_properties(halvex_gimp PROPERTIES INSTALL_RPATH "$ORIGIN/${gimp_to_lib}")
install(TARGETS halvex_gimp RUNTIME DESTINATION ${HALVEX_GIMP_PLUGIN_DIR} COMPONENT gimp)

# GIMP looks for plug-ins in its own folder and in the user's profile. After a
# plain install under another prefix (not a package being staged), the
# plug-in is registered for the user who installs (the one behind sudo) with
# `gimptool-2.0 --install-bin`: a one-line launcher of the installed plug-in,
# which finds libhalvex from its own place.
install(CODE "set(halvex_gimp_plugin_dir \"${HALVEX_GIMP_PLUGIN_DIR}\")
  set(halvex_gimp_launcher \"${CMAKE_BINARY_DIR}/gimp/launcher/halvex-gimp\")" COMPONENT gimp)
install(CODE [[
  set(plugin "${CMAKE_INSTALL_PREFIX}/${halvex_gimp_plugin_dir}/halvex-gimp")
  if(NOT DEFINED ENV{DESTDIR} AND NOT CMAKE_INSTALL_PREFIX MATCHES "_CPack_Packages"
     AND NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    find_program(HALVEX_GIMPTOOL gimptool-2.0)
    if(NOT HALVEX_GIMPTOOL)
      message(STATUS "GIMP plug-in: installed as ${plugin}; gimptool-2.0 (libgimp2.0-dev) would register it for GIMP")
    else()
      set(launcher "${halvex_gimp_launcher}")
      file(WRITE "${launcher}" "#!/bin/sh\nexec '${plugin}' \"$@\"\n")
      file(CHMOD "${launcher}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
           WORLD_READ WORLD_EXECUTE)
      set(as_user)
      if(DEFINED ENV{SUDO_USER} AND NOT "$ENV{SUDO_USER}" STREQUAL "root")
        set(as_user sudo -u "$ENV{SUDO_USER}" -H)
      endif()
      execute_process(COMMAND ${as_user} ${HALVEX_GIMPTOOL} --install-bin "${launcher}" RESULT_VARIABLE status)
      if(status EQUAL 0)
        message(STATUS "GIMP plug-in: registered for GIMP with gimptool-2.0 --install-bin (Filters > Dither > Halvex...)")
      else()
        message(WARNING "GIMP plug-in: gimptool-2.0 --install-bin failed; GIMP will not find ${plugin}")
      endif()
    endif()
  endif()
]] COMPONENT gimp)

if(HALVEX_BUILD_TESTS)
  # GIMP in batch mode with a private profile in the build folder: the
  # plug-in's output on layers, a selection and an indexed image against
  # `halvex dither`. Skipped (77) without gimp-console-2.10.
  set(gimp_test_env "HALVEX_GPU=off" "HALVEX_CONFIG_DIR=${CMAKE_BINARY_DIR}/gimp-test/halvex-config"
    "HALVEX_STATE_DIR=${CMAKE_BINARY_DIR}/test-state")
  set(gimp_test_skip "")
  if(HALVEX_SANITIZE)
    # The plug-in is a program of its own that GIMP starts with GIMP's
    # environment; it is linked with the sanitizers' runtime itself, so it
    # runs instrumented with no LD_PRELOAD (GIMP and its other plug-ins are
    # not instrumented and do not load it). GTK and GLib keep memory to the
    # end on purpose, so leaks are not checked.
    list(APPEND gimp_test_env "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  if(HALVEX_TSAN)
    set(gimp_test_skip "the GIMP plug-in is not tested under ThreadSanitizer (GLib and GTK are not instrumented)")
  endif()
  if(gimp_test_skip)
    add_test(NAME gimp_plugin COMMAND sh -c "echo 'skipped: ${gimp_test_skip}'; exit 77")
  else()
    add_test(NAME gimp_plugin
      COMMAND sh ${PROJECT_SOURCE_DIR}/tests/gimp/gimp_test.sh ${CMAKE_BINARY_DIR}/gimp-test
        $<TARGET_FILE:halvex_gimp> $<TARGET_FILE:halvex> ${PROJECT_SOURCE_DIR} ${gimp_libdir} ${gimp_datadir}
        ${HALVEX_PYTHON})
  endif()
  set_tests_properties(gimp_plugin PROPERTIES ENVIRONMENT "${gimp_test_env}" SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
