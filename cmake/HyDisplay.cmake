# hy_add_display_test(name COMMAND cmd args... [LABELS l...] [TIMEOUT s])
# A test that needs an X display: it runs through scripts/with-display (its own Xvfb, temporary home and XDG
# folders, GSETTINGS_BACKEND=memory, a time limit) and carries the label "display", so `ctest -L display` runs
# these alone and `ctest -LE display` leaves them out.
function(hy_add_display_test name)
  cmake_parse_arguments(D "" "TIMEOUT" "COMMAND;LABELS" ${ARGN})
  if(NOT D_TIMEOUT)
    set(D_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND "${PROJECT_SOURCE_DIR}/scripts/with-display" ${D_COMMAND})
  string(JOIN "-" label display ${D_LABELS})
  set_tests_properties(${name} PROPERTIES LABELS "${label}" TIMEOUT ${D_TIMEOUT}
    ENVIRONMENT "HY_DISPLAY_TIMEOUT=${D_TIMEOUT}")
endfunction()
