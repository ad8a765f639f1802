# Libraries are assembled from their folders, so a new source file needs no
# edit here. Plain C++ (no Qt) lives in halvex_core; Qt and FFmpeg stay at the
# edges in halvex_io and halvex_app.

set(HALVEX_CORE_DIRS common engine effects palettes presets worker gpu export)
set(core_sources)
foreach(dir ${HALVEX_CORE_DIRS})
  file(GLOB_RECURSE dir_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp)
  list(APPEND core_sources ${dir_sources})
endforeach()
# Files named *_qt.cpp or *_egl.cpp inside core folders belong to the edge libraries.
list(FILTER core_sources EXCLUDE REGEX "_(qt|egl)\\.cpp$")

add_library(halvex_core STATIC ${core_sources})
# The core also goes into the shared library libhalvex (src/capi): compiled
# position-independent, with its symbols hidden, so that the library exports
# its C functions and nothing else (hidden symbols also keep calls inside the
# library direct).
set_target_properties(halvex_core PROPERTIES POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(halvex_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(halvex_core PUBLIC nlohmann_json::nlohmann_json Threads::Threads)
# Per-pixel kernels: Highway, compiled for SSE4 (the baseline), AVX2 and
# AVX-512 and chosen at run time from the processor.
find_package(hwy REQUIRED)
target_link_libraries(halvex_core PUBLIC hwy::hwy)
# Palette extraction: libimagequant's quantiser.
find_package(PkgConfig REQUIRED)
pkg_check_modules(IMAGEQUANT REQUIRED IMPORTED_TARGET imagequant)
target_link_libraries(halvex_core PRIVATE PkgConfig::IMAGEQUANT)
# The version is written once, in project(); everything else reads this.
target_compile_definitions(halvex_core PUBLIC HALVEX_VERSION="${PROJECT_VERSION}")

# The GPU path: EGL + OpenGL ES 3.0 sources (*_egl.cpp), compiled as an object
# library whose objects go into halvex_core, so that every target linking the
# core gets the EGL GpuDither from createGpuDither(). Without EGL the core
# builds alone and every request runs on the processor.
option(HALVEX_GPU "Build the EGL / OpenGL ES GPU path" ON)
find_package(PkgConfig QUIET)
if(HALVEX_GPU AND PKG_CONFIG_FOUND)
  pkg_check_modules(EGL IMPORTED_TARGET egl)
  pkg_check_modules(GLESV2 IMPORTED_TARGET glesv2)
endif()
file(GLOB_RECURSE egl_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/gpu/*_egl.cpp)
if(HALVEX_GPU AND EGL_FOUND AND GLESV2_FOUND AND egl_sources)
  add_library(halvex_gpu OBJECT ${egl_sources})
  set_target_properties(halvex_gpu PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(halvex_gpu PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(halvex_gpu PUBLIC PkgConfig::EGL PkgConfig::GLESV2 Threads::Threads)
  target_compile_definitions(halvex_gpu PRIVATE HALVEX_HAVE_EGL=1)
  target_link_libraries(halvex_core PRIVATE halvex_gpu)
  target_compile_definitions(halvex_core PUBLIC HALVEX_HAVE_EGL=1)
  message(STATUS "GPU path: EGL ${EGL_VERSION}, OpenGL ES ${GLESV2_VERSION}")
else()
  message(STATUS "GPU path: off (no EGL / OpenGL ES found or HALVEX_GPU=OFF)")
endif()

file(GLOB_RECURSE io_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/io/*.cpp
  ${PROJECT_SOURCE_DIR}/src/*_qt.cpp)
add_library(halvex_io STATIC ${io_sources})
# Picture codecs made for the job (libspng, TurboJPEG, libwebp, libtiff; ISA-L
# inflates and libdeflate deflates PNG image data); Qt's readers remain for
# GIF and the rarer formats.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PICTURE_CODECS REQUIRED IMPORTED_TARGET spng libturbojpeg libwebp libwebpdemux libisal libdeflate libtiff-4 zlib)
target_link_libraries(halvex_io PUBLIC halvex_core Qt6::Core Qt6::Gui PRIVATE PkgConfig::PICTURE_CODECS)

# Video decoding, encoding and the render pipeline: plain C++ on FFmpeg's
# libraries, used by the command line and the window.
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)
file(GLOB_RECURSE video_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/video/*.cpp)
add_library(halvex_video STATIC ${video_sources})
# FFmpeg's headers only: its libraries are opened when a video is (see
# ffmpeg() in src/video/libav_util.h), so picture commands start without them.
target_include_directories(halvex_video PRIVATE ${LIBAV_INCLUDE_DIRS})
target_link_libraries(halvex_video PUBLIC halvex_core PRIVATE ${CMAKE_DL_LIBS})

# The batch runner shared by the command line and the window: the job and its
# ditherer, the output plan and its guard, the memory budget.
file(GLOB_RECURSE batch_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/batch/*.cpp)
add_library(halvex_batch STATIC ${batch_sources})
target_link_libraries(halvex_batch PUBLIC halvex_io)

file(GLOB_RECURSE cli_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/cli/*.cpp)
add_library(halvex_cli STATIC ${cli_sources})
target_link_libraries(halvex_cli PUBLIC halvex_batch halvex_io halvex_video)

set(main_libs halvex_cli)
if(HALVEX_BUILD_GUI)
  set(CMAKE_AUTOMOC ON)
  file(GLOB_RECURSE app_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/app/*.cpp)
  if(app_sources)
    add_library(halvex_app STATIC ${app_sources})
    # The window's export of a folder runs on the batch runner, as the command
    # line does; its start-up reads its arguments as the command line does.
    target_link_libraries(halvex_app PUBLIC halvex_batch halvex_cli halvex_io halvex_video Qt6::Widgets Qt6::Network)
    target_compile_definitions(halvex_app PUBLIC HALVEX_HAVE_GUI=1)
    # Icons the style sheet and the window use (tick, drop-down arrows, app icon).
    file(GLOB app_icons CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/app/icons/*.svg)
    qt_add_resources(halvex_app halvex_app_icons PREFIX /halvex BASE ${PROJECT_SOURCE_DIR}/src/app/icons FILES ${app_icons})
    list(APPEND main_libs halvex_app)
    install(FILES ${PROJECT_SOURCE_DIR}/data/com.halvex.tool.desktop DESTINATION share/applications)
    install(FILES ${PROJECT_SOURCE_DIR}/src/app/icons/com.halvex.tool.svg DESTINATION share/icons/hicolor/scalable/apps)
    # After a plain `make install` (not a package being staged, where dpkg's
    # triggers do it), refresh the desktop's file-type cache so "Open With"
    # offers Halvex for pictures and videos at once.
    install(CODE [[
      if(NOT DEFINED ENV{DESTDIR} AND NOT CMAKE_INSTALL_PREFIX MATCHES "_CPack_Packages")
        find_program(HALVEX_UPDATE_DESKTOP_DATABASE update-desktop-database)
        if(HALVEX_UPDATE_DESKTOP_DATABASE)
          execute_process(COMMAND ${HALVEX_UPDATE_DESKTOP_DATABASE} -q "${CMAKE_INSTALL_PREFIX}/share/applications")
        endif()
      endif()
    ]])
  endif()
  set(CMAKE_AUTOMOC OFF)
endif()

add_executable(halvex ${PROJECT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(halvex PRIVATE ${main_libs})
install(TARGETS halvex RUNTIME DESTINATION bin)

# The manual page and the shell completions are written by the binary from its
# own option tables, so they always match what it accepts. (Not in sanitizer
# builds, where running the binary during the build proves nothing.)
if(NOT HALVEX_SANITIZE)
  set(halvex_docs ${CMAKE_BINARY_DIR}/share/halvex.1 ${CMAKE_BINARY_DIR}/share/halvex.bash
      ${CMAKE_BINARY_DIR}/share/_halvex ${CMAKE_BINARY_DIR}/share/halvex.fish)
  add_custom_command(OUTPUT ${halvex_docs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/share
    COMMAND sh -c "\"$1\" __manual > \"$2/halvex.1\" && \"$1\" completion bash > \"$2/halvex.bash\" && \"$1\" completion zsh > \"$2/_halvex\" && \"$1\" completion fish > \"$2/halvex.fish\"" sh $<TARGET_FILE:halvex> ${CMAKE_BINARY_DIR}/share
    DEPENDS halvex
    COMMENT "Writing the manual page and shell completions"
    VERBATIM)
  add_custom_target(halvex_docs ALL DEPENDS ${halvex_docs})
  install(FILES ${CMAKE_BINARY_DIR}/share/halvex.1 DESTINATION share/man/man1)
  install(FILES ${CMAKE_BINARY_DIR}/share/halvex.bash DESTINATION share/bash-completion/completions RENAME halvex)
  install(FILES ${CMAKE_BINARY_DIR}/share/_halvex DESTINATION share/zsh/site-functions)
  install(FILES ${CMAKE_BINARY_DIR}/share/halvex.fish DESTINATION share/fish/vendor_completions.d)
endif()

if(HALVEX_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB_RECURSE unit_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/unit/*.cpp)
  # The fuzz targets' functions run here too: fuzz_replay_test replays their
  # seeds and past failures in every ordinary build.
  add_executable(halvex_tests ${unit_tests} ${PROJECT_SOURCE_DIR}/fuzz/targets.cpp)
  target_include_directories(halvex_tests PRIVATE ${PROJECT_SOURCE_DIR})
  # libhalvex too: capi_test calls its C functions (the only symbols it exports).
  target_link_libraries(halvex_tests PRIVATE halvex_cli libhalvex GTest::gtest GTest::gtest_main)
  target_compile_definitions(halvex_tests PRIVATE
    HALVEX_FUZZ_DIR="${PROJECT_SOURCE_DIR}/fuzz"
    HALVEX_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/tests/data/samples"
    HALVEX_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    HALVEX_BINARY="$<TARGET_FILE:halvex>")
  add_dependencies(halvex_tests halvex)
  gtest_discover_tests(halvex_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;HALVEX_GPU=off;HALVEX_STATE_DIR=${CMAKE_BINARY_DIR}/test-state")

  # Window tests: Qt Test on the offscreen platform, every tests/gui file in
  # one runner, settings in a temporary location.
  file(GLOB_RECURSE gui_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/gui/*.cpp)
  if(HALVEX_BUILD_GUI AND TARGET halvex_app AND gui_tests)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    set(CMAKE_AUTOMOC ON)
    add_executable(halvex_gui_tests ${gui_tests})
    set(CMAKE_AUTOMOC OFF)
    target_link_libraries(halvex_gui_tests PRIVATE halvex_app Qt6::Test)
    target_compile_definitions(halvex_gui_tests PRIVATE
      HALVEX_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/tests/data/samples"
      HALVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      HALVEX_BINARY="$<TARGET_FILE:halvex>")
    # The display tests start the program itself; the studio's tests compare
    # with what the command line writes.
    add_dependencies(halvex_gui_tests halvex)
    # One test per window test class, each with its own settings and state
    # folders, so that CTest runs them side by side.
    foreach(gui_test_file ${gui_tests})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${gui_test_file})
      file(STRINGS ${gui_test_file} gui_test_lines REGEX "^[ \t]*HALVEX_GUI_TEST\\(")
      foreach(gui_test_line ${gui_test_lines})
        string(REGEX REPLACE "^[ \t]*HALVEX_GUI_TEST\\(([A-Za-z0-9_]+)\\).*" "\\1" gui_test_class "${gui_test_line}")
        add_test(NAME gui.${gui_test_class} COMMAND halvex_gui_tests)
        set_tests_properties(gui.${gui_test_class} PROPERTIES ENVIRONMENT
          "HALVEX_GUI_TEST_CLASSES=${gui_test_class};QT_QPA_PLATFORM=offscreen;HALVEX_GPU=off;HALVEX_CONFIG_DIR=${CMAKE_BINARY_DIR}/gui-test-config/${gui_test_class};HALVEX_STATE_DIR=${CMAKE_BINARY_DIR}/test-state/${gui_test_class}")
      endforeach()
    endforeach()
    # Real pointer and key input through an X server's XTEST extension, for
    # the window tests and the monkey when they run on X (Xvfb).
    find_package(X11)
    if(TARGET X11::Xtst AND TARGET X11::X11)
      target_sources(halvex_gui_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/x11_input.cpp)
      target_link_libraries(halvex_gui_tests PRIVATE X11::Xtst X11::X11)
      target_compile_definitions(halvex_gui_tests PRIVATE HALVEX_HAVE_XTEST=1)
    else()
      target_sources(halvex_gui_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/x11_input.cpp)
    endif()
    target_include_directories(halvex_gui_tests PRIVATE ${PROJECT_SOURCE_DIR})
    # The window tests that need a real X server, run again on Xvfb (skipped without it).
    add_test(NAME halvex_gui_tests_x11 COMMAND sh ${PROJECT_SOURCE_DIR}/tests/gui/run_on_x11.sh $<TARGET_FILE:halvex_gui_tests>)
    set_tests_properties(halvex_gui_tests_x11 PROPERTIES SKIP_RETURN_CODE 77 ENVIRONMENT
      "HALVEX_GPU=off;HALVEX_CONFIG_DIR=${CMAKE_BINARY_DIR}/gui-test-config/x11;HALVEX_STATE_DIR=${CMAKE_BINARY_DIR}/test-state/x11")

    # The long random test of the window (make monkey), and a replay of every
    # sequence it once failed on.
    add_executable(halvex_monkey ${PROJECT_SOURCE_DIR}/tests/monkey/monkey.cpp ${PROJECT_SOURCE_DIR}/tests/support/x11_input.cpp)
    target_link_libraries(halvex_monkey PRIVATE halvex_app Qt6::Test)
    target_include_directories(halvex_monkey PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(halvex_monkey PRIVATE HALVEX_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
    if(TARGET X11::Xtst AND TARGET X11::X11)
      target_link_libraries(halvex_monkey PRIVATE X11::Xtst X11::X11)
      target_compile_definitions(halvex_monkey PRIVATE HALVEX_HAVE_XTEST=1)
    endif()
    add_test(NAME monkey_regressions COMMAND sh ${PROJECT_SOURCE_DIR}/tests/monkey/replay.sh $<TARGET_FILE:halvex_monkey>
      ${PROJECT_SOURCE_DIR}/tests/monkey/regressions)
    set_tests_properties(monkey_regressions PROPERTIES SKIP_RETURN_CODE 77 ENVIRONMENT "QT_QPA_PLATFORM=offscreen;HALVEX_GPU=off")
    # The .deb unpacked into a scratch root holds the program, desktop entry and
    # icon (skipped without dpkg-deb; not in sanitizer builds, whose programs
    # are never packaged).
    if(NOT HALVEX_SANITIZE)
      add_test(NAME deb_package COMMAND sh ${PROJECT_SOURCE_DIR}/tests/packaging/deb_test.sh ${CMAKE_BINARY_DIR})
      set_tests_properties(deb_package PROPERTIES SKIP_RETURN_CODE 77)
    endif()
  endif()
endif()

if(HALVEX_BUILD_BENCH)
  find_package(benchmark QUIET)
  file(GLOB bench_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/*.cpp)
  if(benchmark_FOUND AND bench_sources)
    add_executable(halvex_bench ${bench_sources})
    target_link_libraries(halvex_bench PRIVATE halvex_io benchmark::benchmark benchmark::benchmark_main)
    target_include_directories(halvex_bench PRIVATE ${PROJECT_SOURCE_DIR}/bench)
    target_compile_definitions(halvex_bench PRIVATE HALVEX_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/tests/data/samples")
  endif()
  # Window latency, measured through the window's own modules.
  file(GLOB gui_bench_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/gui/*.cpp)
  if(benchmark_FOUND AND gui_bench_sources AND TARGET halvex_app)
    add_executable(halvex_gui_bench ${gui_bench_sources})
    target_link_libraries(halvex_gui_bench PRIVATE halvex_app benchmark::benchmark benchmark::benchmark_main)
  endif()
endif()

# The export's window-side pieces (the Qt save dialog): Qt Test on the
# offscreen platform; the runner moves every user folder to a temporary one.
if(HALVEX_BUILD_TESTS AND HALVEX_BUILD_GUI AND TARGET halvex_app)
  file(GLOB_RECURSE export_gui_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/export_gui/*.cpp)
  if(export_gui_tests)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    set(CMAKE_AUTOMOC ON)
    add_executable(halvex_export_tests ${export_gui_tests})
    set(CMAKE_AUTOMOC OFF)
    target_link_libraries(halvex_export_tests PRIVATE halvex_app Qt6::Test)
    add_test(NAME halvex_export_tests COMMAND halvex_export_tests)
    set_tests_properties(halvex_export_tests PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endif()
