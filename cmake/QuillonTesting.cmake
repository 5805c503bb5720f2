# quillon_add_test(<name> SOURCES <files...> LIBS <targets...> LABELS <labels...> [TIMEOUT s] [WEBENGINE] [XVFB])
# WEBENGINE: the test starts the web engine.
# XVFB: the test runs on an X server of its own (xvfb-run) with the xcb platform, for screenshots.
# Every test runs through tests/isolate.sh, which gives it fresh HOME and XDG folders,
# the offscreen platform and the software Quick backend.
# TIMEOUT is a hang guard, never a speed check: sanitizer builds run several times slower, so
# there every time-out is quillon_test_timeout's multiple of the one given.
# In a -DQUILLON_SANITIZE=ON build, a test that shows Qt Quick documents reads tools/lsan.supp
# (Qt Quick's own texture cache, left at exit). The stacks are taken in full, as Debian's Qt
# has no frame pointers, so that the suppressions see the Qt frames they name.
function(quillon_test_timeout seconds out)
  if(QUILLON_SANITIZE OR QUILLON_TSAN)
    math(EXPR seconds "${seconds} * 4")
  endif()
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

function(quillon_quick_leak_suppressions test)
  if(QUILLON_SANITIZE)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tools/lsan.supp" "ASAN_OPTIONS=fast_unwind_on_malloc=0")
  endif()
endfunction()

function(quillon_tsan_options test)
  if(QUILLON_TSAN)
    # Memory touched inside the uninstrumented system libraries (Qt's reference counts, its
    # network thread's buffers) is left out; every access of the project's own code is checked.
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
      "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tools/tsan.supp:ignore_noninstrumented_modules=1")
  endif()
endfunction()

function(quillon_add_test name)
  cmake_parse_arguments(T "WEBENGINE;XVFB" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test quillon_testsupport quillon_testisolation ${T_LIBS})
  if(T_XVFB)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/isolate.sh xvfb-run -a -s "-screen 0 1280x800x24"
                                  env QT_QPA_PLATFORM=xcb $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/isolate.sh $<TARGET_FILE:${name}>)
  endif()
  if(NOT T_TIMEOUT AND T_WEBENGINE)
    # Every page starts a renderer process: on a busy machine each takes seconds.
    set(T_TIMEOUT 600)
  elseif(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  quillon_test_timeout(${T_TIMEOUT} T_TIMEOUT)
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QUILLON_PLATFORM_DIR=${QUILLON_PLATFORM_DIR};QUILLON_BUILD_DIR=${PROJECT_BINARY_DIR};QUILLON_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  quillon_tsan_options(${name})
  if(QUILLON_SANITIZE AND NOT T_WEBENGINE AND "qml" IN_LIST T_LABELS)
    quillon_quick_leak_suppressions(${name})
  endif()
  if(T_WEBENGINE AND QUILLON_SANITIZE)
    # The uninstrumented engine frees with a mismatched sized delete and keeps thread-local
    # allocations at exit; both are the engine's own, not ours.
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "ASAN_OPTIONS=new_delete_type_mismatch=0:detect_leaks=0")
  endif()
endfunction()
