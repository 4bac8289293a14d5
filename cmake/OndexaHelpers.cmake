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
  # A home of its own: Qt Tests run side by side, and settings a test writes or clears (QSettings,
  # QStandardPaths' test mode under ~/.qttest, the user's data folder) must not reach another's.
  set(home "${CMAKE_CURRENT_BINARY_DIR}/${name}-home")
  file(MAKE_DIRECTORY "${home}")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;HOME=${home};XDG_CONFIG_HOME=${home}/.config;XDG_DATA_HOME=${home}/.local/share;XDG_CACHE_HOME=${home}/.cache")
endfunction()

# ondexa_add_fuzzer(NAME SOURCES target.cpp LIBS lib [CORPUS dir] [SEEDS dir...] [SEED_GENERATOR command...])
# With ONDEXA_LIBFUZZER (clang) this is a libFuzzer binary; otherwise it links a main() that runs
# the target once over every file of the corpus. Either way ctest replays the committed CORPUS and
# what SEED_GENERATOR writes (the command gets the output folder as its last argument; exit code 77
# means its input is absent, and the replay is skipped). SEEDS are further corpora outside the project
# (other projects' archives, used where they are and never copied in); scripts/fuzz.sh adds them
# when they exist. A libFuzzer build describes each target in fuzz-targets/NAME.txt for that script.
function(ondexa_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS;SEEDS;SEED_GENERATOR" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set(replay_options "")
  if(ONDEXA_FUZZ_ENGINE)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(replay_options -runs=0) # run each input once instead of fuzzing
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/FuzzReplayMain.cpp)
  endif()

  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${name}-generated-seeds)
  if(ARG_SEED_GENERATOR)
    list(JOIN ARG_SEED_GENERATOR "' '" generator)
    add_test(NAME ${name}_replay COMMAND sh -c
      "'${generator}' '${generated}' >/dev/null && '$<TARGET_FILE:${name}>' ${replay_options} '${generated}' ${ARG_CORPUS}")
    set_tests_properties(${name}_replay PROPERTIES SKIP_RETURN_CODE 77)
  elseif(ARG_CORPUS)
    add_test(NAME ${name}_replay COMMAND ${name} ${replay_options} ${ARG_CORPUS})
  endif()

  if(ONDEXA_FUZZ_ENGINE)
    set(description "binary=$<TARGET_FILE:${name}>\n")
    foreach(dir IN LISTS ARG_CORPUS)
      string(APPEND description "corpus=${dir}\n")
    endforeach()
    foreach(dir IN LISTS ARG_SEEDS)
      string(APPEND description "seeds=${dir}\n")
    endforeach()
    foreach(word IN LISTS ARG_SEED_GENERATOR)
      string(APPEND description "generator=${word}\n")
    endforeach()
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz-targets/${name}.txt CONTENT "${description}")
  endif()
endfunction()
