# Helpers for the project's packages.
#
# kiv_package(DEPS ... [TEST_DEPS ...])
#   In a directory under src/: builds the static library kiv_<path with _>
#   from every *.cc that is not a test or fuzz target, and, when there are
#   *_test.cc files, the test program kiv_<path>_test linked with the
#   project's test main (which runs the start-up routine first).
#   The tests of the store's packages (src/qebdb/...) and of its cache
#   (src/cache/tinylfu) carry the ctest label "store" and are built by the
#   target kiv_store_tests, which is what the ThreadSanitizer build of
#   scripts/test.sh builds and runs.

set(KIV_WARNINGS -Wall -Wextra)

function(kiv_target_name out dir)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  string(REGEX REPLACE "^(src|testing)/" "" rel ${rel})
  string(REPLACE "/" "_" rel ${rel})
  set(${out} kiv_${rel} PARENT_SCOPE)
endfunction()

function(kiv_package)
  cmake_parse_arguments(P "" "" "DEPS;TEST_DEPS" ${ARGN})
  kiv_target_name(name ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB all_cc CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  set(lib_cc)
  set(test_cc)
  foreach(f IN LISTS all_cc)
    if(f MATCHES "_test\\.cc$")
      list(APPEND test_cc ${f})
    elseif(f MATCHES "_fuzz\\.cc$")
    else()
      list(APPEND lib_cc ${f})
    endif()
  endforeach()
  if(lib_cc)
    if(KIV_SHARED)
      add_library(${name} SHARED ${lib_cc})
    else()
      add_library(${name} STATIC ${lib_cc})
    endif()
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_compile_options(${name} PRIVATE ${KIV_WARNINGS})
    target_link_libraries(${name} PUBLIC ${P_DEPS})
  else()
    # A package of headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${P_DEPS})
  endif()
  if(KIV_BUILD_TESTS AND test_cc)
    add_executable(${name}_test ${test_cc})
    target_compile_options(${name}_test PRIVATE ${KIV_WARNINGS})
    target_link_libraries(${name}_test PRIVATE ${name} ${P_TEST_DEPS} kiv_test_main)
    set(labels)
    if(name MATCHES "^kiv_(qebdb|cache_tinylfu)(_|$)")
      set(labels LABELS store)
      add_dependencies(kiv_store_tests ${name}_test)
    endif()
    gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "TZ=UTC" ${labels})
  endif()
endfunction()

if(KIV_BUILD_TESTS)
  add_custom_target(kiv_store_tests)
  add_library(kiv_test_main STATIC ${CMAKE_SOURCE_DIR}/testing/test_main.cc)
  target_link_libraries(kiv_test_main PUBLIC kiv_startup GTest::gtest GTest::gmock)
endif()

# kiv_fuzz(NAME SOURCE DEPS ... [CORPUS dir])
#   A fuzz target exporting LLVMFuzzerTestOneInput, linked with the project's
#   bounded mutation driver (testing/fuzz/driver.cc). Built with the tests;
#   scripts/fuzz.sh runs each for a short time.
function(kiv_fuzz name source)
  cmake_parse_arguments(F "" "CORPUS" "DEPS" ${ARGN})
  if(NOT KIV_BUILD_TESTS)
    return()
  endif()
  add_executable(kiv_fuzz_${name} ${source} ${CMAKE_SOURCE_DIR}/testing/fuzz/driver.cc)
  target_compile_options(kiv_fuzz_${name} PRIVATE ${KIV_WARNINGS})
  target_link_libraries(kiv_fuzz_${name} PRIVATE ${F_DEPS} kiv_startup)
  set_property(GLOBAL APPEND PROPERTY KIV_FUZZ_TARGETS "kiv_fuzz_${name}|${F_CORPUS}")
endfunction()
