# Options for tarnwell's own programs (tests, benchmarks, examples, fuzzers); never
# attached to the library target, so consumers keep their own flags.
add_library(tarnwell_dev INTERFACE)
target_compile_options(tarnwell_dev INTERFACE -Wall -Wextra -Wpedantic)
if(TARNWELL_WERROR)
  target_compile_options(tarnwell_dev INTERFACE -Werror)
endif()
if(TARNWELL_SANITIZE)
  # Stop at the first report, so a finding fails the test that made it.
  set(_tarnwell_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(tarnwell_dev INTERFACE ${_tarnwell_san})
  target_link_options(tarnwell_dev INTERFACE ${_tarnwell_san})
endif()
