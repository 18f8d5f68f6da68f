# hy_add_test(name SOURCES a.cpp b.cpp LIBS hy::core [LABELS core tsan])
# One GoogleTest executable per call, its cases registered with CTest one by one.
include(GoogleTest)
function(hy_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  hy_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # Every case runs under scripts/contain, so whatever it starts (a game in a session of its own, a second start,
  # a server) ends with it, also when the case fails half-way. ctest and the case listing both run the program
  # through the target's "emulator" command.
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/contain")
  # Discovered tests take one label only, so a list is joined into one word ("core-tsan"); ctest -L matches
  # labels as regular expressions, so "ctest -L tsan" still selects it.
  string(JOIN "-" label ${T_LABELS})
  # The cases are listed by running the program after it is linked: a sanitizer build on a loaded machine can take
  # a minute to start, so only a hang reaches the limit.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 600 PROPERTIES LABELS "${label}")
endfunction()
