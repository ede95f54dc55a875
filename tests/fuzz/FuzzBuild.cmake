# The fuzz build: clang with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer,
# and only the libraries the fuzzers link. Included by the top-level CMakeLists
# when HALYARD_FUZZ_ONLY is on; scripts/test configures it in BUILD/fuzz.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
check_cxx_source_compiles([[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
]] HALYARD_HAS_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)
if(NOT HALYARD_HAS_LIBFUZZER)
  message(FATAL_ERROR "The fuzz build needs a compiler with libFuzzer (clang and its runtime, libclang-rt-14-dev)")
endif()

# Library code gets coverage and sanitizers too, so the fuzzers see inside it.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
add_subdirectory(src EXCLUDE_FROM_ALL)
add_subdirectory(cleat EXCLUDE_FROM_ALL)
add_subdirectory(tests/fuzz)
