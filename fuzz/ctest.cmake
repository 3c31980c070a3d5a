# The bounded fuzz runs as CTest tests (label fuzz): one build step, then the
# targets side by side, each for SKD_FUZZ_SECONDS (default 60).
find_program(SKD_CLANGXX clang++)
if(NOT SKD_CLANGXX)
  message(STATUS "clang++ not found: fuzz tests not registered")
  return()
endif()
set(skd_fuzz_env "SKD_FUZZ_BUILD_DIR=${PROJECT_BINARY_DIR}/fuzz")
add_test(NAME fuzz.build COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fuzz.sh build)
set_tests_properties(fuzz.build PROPERTIES LABELS fuzz FIXTURES_SETUP skd_fuzz_build TIMEOUT 900
  ENVIRONMENT "${skd_fuzz_env}")
foreach(target frame_decoder dns_message)
  add_test(NAME fuzz.${target} COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fuzz.sh run ${target})
  set_tests_properties(fuzz.${target} PROPERTIES LABELS fuzz FIXTURES_REQUIRED skd_fuzz_build TIMEOUT 600
    ENVIRONMENT "${skd_fuzz_env}")
endforeach()
