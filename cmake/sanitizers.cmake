# ZELTO_SANITIZE=address builds everything with ASan + UBSan,
# ZELTO_SANITIZE=thread with TSan (for the async tests).
if(ZELTO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ZELTO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ZELTO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZELTO_SANITIZE must be empty, 'address' or 'thread'")
endif()
