# Shared build helpers.

# Adds every immediate subfolder of the current source folder that has a CMakeLists.txt, in name order.
function(ondexa_add_present_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# ondexa_add_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2)
# A GoogleTest executable whose cases are discovered when ctest runs (not at build time).
function(ondexa_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} test_support GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    ONDEXA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ONDEXA_BINARY_DIR="${PROJECT_BINARY_DIR}"
    ONDEXA_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# ondexa_add_qtest(NAME SOURCES a.cpp LIBS lib1)
# A Qt Test executable, run as one ctest test on the offscreen platform.
function(ondexa_add_qtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} test_support Qt6::Test)
  target_compile_definitions(${name} PRIVATE
    ONDEXA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ONDEXA_BINARY_DIR="${PROJECT_BINARY_DIR}"
    ONDEXA_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# ondexa_add_fuzzer(NAME SOURCES target.cpp LIBS lib CORPUS dir)
# With ONDEXA_LIBFUZZER (clang) this is a libFuzzer binary; otherwise it links a main() that runs
# the target once over every file of the corpus, and ctest runs that replay.
function(ondexa_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(ONDEXA_LIBFUZZER)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/FuzzReplayMain.cpp)
  endif()
  if(ARG_CORPUS)
    add_test(NAME ${name}_replay COMMAND ${name} ${ARG_CORPUS})
  endif()
endfunction()
