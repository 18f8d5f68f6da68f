# hy_add_display_test(name COMMAND cmd args... [LABELS l...] [TIMEOUT s])
# A test that needs an X display: it runs through scripts/with-display (its own Xvfb, temporary home and XDG
# folders, GSETTINGS_BACKEND=memory, a time limit) and carries the label "display", so `ctest -L display` runs
# these alone and `ctest -LE display` leaves them out.
#
# TIMEOUT (default 900 s) is with-display's own limit; ctest's is a minute longer, so a test that runs too long is
# ended by with-display, which says so and removes its display only after the test's programs have ended (ctest's
# own end kills the whole tree at once, the display first, and the test's last lines then only say that the
# display is gone). The limits are for hangs: a display test waits for what it needs with limits of its own, and
# on a loaded machine a sanitizer build runs several times slower than on a quiet one. A test's COST is its
# limit, so that on a first run (with no times recorded) ctest starts the longest of them first.
function(hy_add_display_test name)
  cmake_parse_arguments(D "" "TIMEOUT" "COMMAND;LABELS" ${ARGN})
  if(NOT D_TIMEOUT)
    set(D_TIMEOUT 900)
  endif()
  math(EXPR ctest_timeout "${D_TIMEOUT} + 60")
  add_test(NAME ${name} COMMAND "${PROJECT_SOURCE_DIR}/scripts/with-display" ${D_COMMAND})
  string(JOIN "-" label display ${D_LABELS})
  set_tests_properties(${name} PROPERTIES LABELS "${label}" TIMEOUT ${ctest_timeout} COST ${D_TIMEOUT}
    ENVIRONMENT "HY_DISPLAY_TIMEOUT=${D_TIMEOUT}")
endfunction()

# hy_add_display_cases(prefix PROGRAM target SOURCE file [EXCLUDE regex] [LABELS l...] [TIMEOUT s])
# One display test per case of a GoogleTest program, named PREFIX.Case, each on a display of its own: the cases run
# side by side (ctest -j) instead of one after another, and each has a limit that fits one case. The cases are read
# from the TEST(Suite, Case) lines of SOURCE when the tree is configured (a change to it configures again); those
# of a suite matching EXCLUDE are left to a test of their own. TIMEOUT defaults to 600 s.
function(hy_add_display_cases prefix)
  cmake_parse_arguments(C "" "PROGRAM;SOURCE;EXCLUDE;TIMEOUT" "LABELS" ${ARGN})
  if(NOT C_TIMEOUT)
    set(C_TIMEOUT 600)
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${C_SOURCE}")
  file(READ "${C_SOURCE}" text)
  # A case's line may be wrapped after its suite.
  string(REGEX MATCHALL "\n[ \t]*(TYPED_)?TEST(_[A-Z]+)?\\([^)]*\\)" lines "\n${text}")
  set(found 0)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t\r\n]" "" line "${line}")
    if(NOT line MATCHES "^TEST\\(([A-Za-z0-9_]+),([A-Za-z0-9_]+)\\)$")
      message(FATAL_ERROR "${C_SOURCE}: only TEST(Suite, Case) cases can each be a test of their own: ${line}")
    endif()
    set(suite "${CMAKE_MATCH_1}")
    set(case "${CMAKE_MATCH_2}")
    if(C_EXCLUDE AND suite MATCHES "${C_EXCLUDE}")
      continue()
    endif()
    hy_add_display_test(${prefix}.${case} COMMAND $<TARGET_FILE:${C_PROGRAM}> --gtest_filter=${suite}.${case}
      LABELS ${C_LABELS} TIMEOUT ${C_TIMEOUT})
    math(EXPR found "${found} + 1")
  endforeach()
  if(found EQUAL 0)
    message(FATAL_ERROR "${C_SOURCE}: no TEST(Suite, Case) lines")
  endif()
endfunction()

# The display itself: what scripts/with-display gives the tests above.
hy_add_display_test(display_harness COMMAND "${PROJECT_SOURCE_DIR}/scripts/tests/with-display-test" TIMEOUT 300)
# Nothing a test starts outlives it: with-display, and scripts/contain beneath it, end what the command left.
add_test(NAME display_containment COMMAND "${PROJECT_SOURCE_DIR}/scripts/tests/contain-test")
set_tests_properties(display_containment PROPERTIES LABELS display TIMEOUT 300)
