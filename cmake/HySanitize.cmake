# One sanitizer set for the whole build tree, chosen with HY_SANITIZE.
if(HY_SANITIZE)
  add_compile_options(-fsanitize=${HY_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${HY_SANITIZE})
  if(HY_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()
