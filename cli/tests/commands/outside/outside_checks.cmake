# `zelto doctor` with python3's http.server as the relay, and the hidden
# API-key prompt on a pseudo-terminal (python3's pty, then stty -a).
find_program(ZELTO_DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT ZELTO_DEBIAN_PYTHON3)
  message(WARNING "/usr/bin/python3 not found: the doctor and key prompt check is not run")
  return()
endif()

add_test(NAME doctor_and_key_prompt
         COMMAND ${ZELTO_TEST_LAUNCHER} ${ZELTO_DEBIAN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/doctor_and_key_prompt.py $<TARGET_FILE:zelto>)
set_tests_properties(doctor_and_key_prompt PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)

# The backup phrase of `identity new` turned into the identity's key by
# python3 (hmac, hashlib, python3-cryptography), against `identity show`.
add_test(NAME identity_phrase_check
         COMMAND ${ZELTO_TEST_LAUNCHER} ${ZELTO_DEBIAN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/identity_phrase_check.py $<TARGET_FILE:zelto>)
set_tests_properties(identity_phrase_check PROPERTIES TIMEOUT 120 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
