# libhalvex: the Qt-free core behind one plain-C header (src/capi/halvex.h),
# with the picture codecs for PNG, JPEG and WebP (compiled a second time for
# the library, which takes no Qt: src/capi/codecs_without_plugins.cpp stands in for
# Qt's readers). Only the halvex_* functions are exported (halvex.map).
include(GNUInstallDirs)

file(GLOB capi_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/capi/*.cpp)
file(GLOB library_codec_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/io/codec_*.cpp ${PROJECT_SOURCE_DIR}/src/io/image_codec.cpp)
list(FILTER library_codec_sources EXCLUDE REGEX "_(qt|egl)\\.cpp$")

add_library(libhalvex SHARED ${capi_sources} ${library_codec_sources})
set_target_properties(libhalvex PROPERTIES
  OUTPUT_NAME halvex VERSION ${PROJECT_VERSION} SOVERSION 1
  C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/src/capi/halvex.map)
target_include_directories(libhalvex PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src/capi> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(libhalvex PRIVATE halvex_core PkgConfig::PICTURE_CODECS)
target_link_options(libhalvex PRIVATE "-Wl,--version-script=${PROJECT_SOURCE_DIR}/src/capi/halvex.map")
if(NOT HALVEX_SANITIZE AND NOT HALVEX_TSAN AND NOT HALVEX_BUILD_FUZZ)
  # Every symbol the library needs is resolved when it is linked (sanitizer
  # runtimes are the program's, so they are left out there).
  target_link_options(libhalvex PRIVATE "-Wl,--no-undefined")
endif()

# pkg-config file, relocatable: the prefix is found from the file's own place.
file(RELATIVE_PATH HALVEX_PC_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" HALVEX_PC_PREFIX "${HALVEX_PC_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/src/capi/halvex.pc.in ${CMAKE_BINARY_DIR}/halvex.pc @ONLY)

install(TARGETS libhalvex LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
install(FILES ${PROJECT_SOURCE_DIR}/src/capi/halvex.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT library)
install(FILES ${CMAKE_BINARY_DIR}/halvex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT library)

if(HALVEX_BUILD_TESTS)
  # The C example of docs/ built against an installed copy (scratch prefix,
  # pkg-config) and compared with `halvex dither`.
  set(example_cflags "")
  if(HALVEX_SANITIZE)
    set(example_cflags "-fsanitize=address,undefined")
  endif()
  add_test(NAME library_example
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/library/example_test.sh ${CMAKE_BINARY_DIR} $<TARGET_FILE:halvex>
      ${PROJECT_SOURCE_DIR} "${example_cflags}")
  set_tests_properties(library_example PROPERTIES ENVIRONMENT "HALVEX_GPU=off" SKIP_RETURN_CODE 77)
endif()

# After a plain `make install` into a system prefix, refresh the dynamic
# linker's cache so that programs find the new library at once.
install(CODE [[
  if(NOT DEFINED ENV{DESTDIR} AND CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?$")
    find_program(HALVEX_LDCONFIG ldconfig PATHS /sbin /usr/sbin)
    if(HALVEX_LDCONFIG)
      execute_process(COMMAND ${HALVEX_LDCONFIG} RESULT_VARIABLE ldconfig_status ERROR_QUIET)
    endif()
  endif()
]] COMPONENT library)
