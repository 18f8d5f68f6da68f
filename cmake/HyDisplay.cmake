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

# The display itself: what scripts/with-display gives the tests above.
hy_add_display_test(display_harness COMMAND "${PROJECT_SOURCE_DIR}/scripts/tests/with-display-test" TIMEOUT 300)
