# Test registration shared by every folder under tests/.
#
# qv_add_gtest(NAME SOURCES a.cpp ... [LIBS lib ...] [ISOLATED] [TIMEOUT s])
#   builds a GoogleTest program and registers it with CTest. ISOLATED runs it
#   through scripts/isolate: private mount and IPC namespaces with fresh tmpfs
#   on /tmp, /dev/shm, /DATA, /TUVO and /INIT, for tests that touch the fixed
#   paths, the socket or the semaphore. Where namespaces are not available such
#   tests share one resource lock instead.
find_package(GTest REQUIRED)

set(QV_ISOLATE ${PROJECT_SOURCE_DIR}/scripts/isolate)
execute_process(COMMAND ${QV_ISOLATE} --check RESULT_VARIABLE qv_ns_rc OUTPUT_QUIET ERROR_QUIET)
if(qv_ns_rc EQUAL 0)
  set(QV_HAVE_NAMESPACES ON)
else()
  set(QV_HAVE_NAMESPACES OFF)
  message(STATUS "No mount/IPC namespaces: isolated tests run one at a time")
endif()

function(qv_add_test_command name)
  cmake_parse_arguments(A "ISOLATED" "TIMEOUT" "COMMAND" ${ARGN})
  set(required)
  if(A_ISOLATED)
    add_test(NAME ${name} COMMAND ${QV_ISOLATE} ${A_COMMAND})
    if(NOT QV_HAVE_NAMESPACES)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK qv_fixed_paths)
    else()
      # Namespaces were there when the build was made: a test that cannot
      # get them fails instead of running on the machine's own paths.
      set(required ";QV_ISOLATE_REQUIRED=1")
    endif()
  else()
    add_test(NAME ${name} COMMAND ${A_COMMAND})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(QV_SANITIZE STREQUAL "thread")
    # Programs run several times slower under ThreadSanitizer.
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * 4")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "QV_SOURCE_DIR=${PROJECT_SOURCE_DIR};QV_BUILD_DIR=${PROJECT_BINARY_DIR};ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;TSAN_OPTIONS=second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp${required}")
endfunction()

function(qv_add_gtest name)
  cmake_parse_arguments(A "ISOLATED" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads ${A_LIBS})
  target_compile_definitions(${name} PRIVATE QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QV_BUILD_DIR="${PROJECT_BINARY_DIR}")
  set(iso)
  if(A_ISOLATED)
    set(iso ISOLATED)
  endif()
  qv_add_test_command(${name} ${iso} TIMEOUT "${A_TIMEOUT}" COMMAND $<TARGET_FILE:${name}>)
endfunction()
