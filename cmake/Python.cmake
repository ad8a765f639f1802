# The Python module `halvex` (python/): the pybind11 extension _halvex on
# libhalvex, built into build/python/halvex/ beside the package's own files,
# so that the tests import it straight from the build tree
# (PYTHONPATH=build/python). Debian's python3 is the one with Debian's
# pybind11, NumPy, Pillow, pytest and Dask.
set(HALVEX_PYTHON /usr/bin/python3 CACHE FILEPATH "The Python the module is built for")
if(NOT EXISTS "${HALVEX_PYTHON}" OR HALVEX_BUILD_FUZZ)
  message(STATUS "Python module: off (no ${HALVEX_PYTHON})")
  return()
endif()
set(Python_EXECUTABLE "${HALVEX_PYTHON}")
set(PYBIND11_FINDPYTHON ON)
find_package(Python COMPONENTS Interpreter Development.Module QUIET)
find_package(pybind11 CONFIG QUIET)
if(NOT Python_FOUND OR NOT pybind11_FOUND)
  message(STATUS "Python module: off (python3-dev or python3-pybind11 missing)")
  return()
endif()
message(STATUS "Python module: Python ${Python_VERSION}, pybind11 ${pybind11_VERSION}")

set(python_out ${CMAKE_BINARY_DIR}/python/halvex)
# NO_EXTRAS: no link-time optimisation or stripping (the library does the work).
pybind11_add_module(halvex_python MODULE NO_EXTRAS ${PROJECT_SOURCE_DIR}/python/src/halvex_module.cpp)
set_target_properties(halvex_python PROPERTIES OUTPUT_NAME _halvex LIBRARY_OUTPUT_DIRECTORY ${python_out}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(halvex_python PRIVATE libhalvex)

file(GLOB python_package_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/python/halvex/*.py
  ${PROJECT_SOURCE_DIR}/python/halvex/py.typed)
set(python_copies)
foreach(file ${python_package_files})
  get_filename_component(name ${file} NAME)
  add_custom_command(OUTPUT ${python_out}/${name} COMMAND ${CMAKE_COMMAND} -E copy ${file} ${python_out}/${name}
    DEPENDS ${file} VERBATIM)
  list(APPEND python_copies ${python_out}/${name})
endforeach()
set(python_stubs)
if(NOT HALVEX_SANITIZE AND NOT HALVEX_TSAN)
  # The stubs come from the module's own settings table (not in sanitizer
  # builds, whose extension loads only under the sanitizer's runtime).
  set(python_stubs ${python_out}/__init__.pyi)
  add_custom_command(OUTPUT ${python_stubs}
    COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${CMAKE_BINARY_DIR}/python
      ${HALVEX_PYTHON} -m halvex._stubs ${python_stubs}
    DEPENDS halvex_python ${python_copies} VERBATIM
    COMMENT "Writing the Python type stubs from the settings table")
endif()
add_custom_target(halvex_python_package ALL DEPENDS ${python_copies} ${python_stubs})
add_dependencies(halvex_python_package halvex_python)

# `make install`: the package into the prefix's dist-packages (where Debian's
# python3 looks: /usr/lib/python3/dist-packages for /usr, else
# lib/python3.X/dist-packages), finding libhalvex relative to itself.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(halvex_python_default_dir lib/python3/dist-packages)
else()
  set(halvex_python_default_dir lib/python${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}/dist-packages)
endif()
set(HALVEX_PYTHON_INSTALL_DIR ${halvex_python_default_dir} CACHE STRING "Where make install puts the Python package")
file(RELATIVE_PATH python_to_lib "/${HALVEX_PYTHON_INSTALL_DIR}/halvex" "/${CMAKE_INSTALL_LIBDIR}")
set_target_properties(halvex_python PROPERTIES INSTALL_RPATH "$ORIGIN/${python_to_lib}")
install(TARGETS halvex_python LIBRARY DESTINATION ${HALVEX_PYTHON_INSTALL_DIR}/halvex COMPONENT python)
install(FILES ${python_package_files} ${python_stubs} DESTINATION ${HALVEX_PYTHON_INSTALL_DIR}/halvex
  COMPONENT python)

if(HALVEX_BUILD_TESTS)
  # pytest from the build tree. Under AddressSanitizer the instrumented
  # extension needs the sanitizer's runtime loaded first (LD_PRELOAD), and
  # Python's own allocations are not leak-checked.
  set(python_test_env "PYTHONPATH=${CMAKE_BINARY_DIR}/python" "HALVEX_BINARY=$<TARGET_FILE:halvex>"
    "HALVEX_SAMPLES_DIR=${PROJECT_SOURCE_DIR}/tests/data/samples" "HALVEX_GPU=off"
    "HALVEX_CONFIG_DIR=${CMAKE_BINARY_DIR}/python-test-config" "HALVEX_STATE_DIR=${CMAKE_BINARY_DIR}/test-state"
    "PYTHONDONTWRITEBYTECODE=1")
  set(python_test_skip "")
  if(HALVEX_SANITIZE)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # The C++ runtime too: Python does not load it, and the sanitizer's
      # exception interceptor must find it when it starts.
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
        OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so.6
        OUTPUT_VARIABLE cxx_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
      list(APPEND python_test_env "LD_PRELOAD=${asan_runtime} ${cxx_runtime}" "ASAN_OPTIONS=detect_leaks=0"
        "HALVEX_SANITIZED=1")
    else()
      set(python_test_skip "the Python tests run under AddressSanitizer in the g++ build only")
    endif()
  endif()
  if(HALVEX_TSAN)
    set(python_test_skip "the Python tests do not run under ThreadSanitizer")
  endif()
  if(python_test_skip)
    add_test(NAME python_tests COMMAND sh -c "echo 'skipped: ${python_test_skip}'; exit 77")
  else()
    add_test(NAME python_tests COMMAND ${HALVEX_PYTHON} -m pytest -q -p no:cacheprovider
      ${PROJECT_SOURCE_DIR}/python/tests)
  endif()
  set_tests_properties(python_tests PROPERTIES ENVIRONMENT "${python_test_env}" SKIP_RETURN_CODE 77)
endif()
