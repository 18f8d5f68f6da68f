# One sanitizer set for the whole build tree, chosen with HY_SANITIZE.
if(HY_SANITIZE)
  add_compile_options(-fsanitize=${HY_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${HY_SANITIZE})
  if(HY_SANITIZE MATCHES "undefined")
    # Without the vptr check: JavaScriptCore (WebKitGTK, not instrumented) releases its shared pointers through
    # libstdc++'s out-of-line helpers, which resolve to the instrumented copies in our programs, and the check then
    # takes JSC's own objects for foreign ones. The rest of UndefinedBehaviorSanitizer stays on.
    add_compile_options(-fno-sanitize-recover=undefined -fno-sanitize=vptr)
  endif()
endif()
