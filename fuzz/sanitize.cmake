# The fuzz build: every library with AddressSanitizer, UndefinedBehaviorSanitizer
# and libFuzzer's coverage, so the targets see into all the code they call.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-std=c++2b")
check_cxx_source_compiles("#include <expected>
int main() { std::expected<int, int> e{1}; return *e - 1; }" SORRELKIT_HAVE_STD_EXPECTED)
unset(CMAKE_REQUIRED_FLAGS)
if(NOT SORRELKIT_HAVE_STD_EXPECTED)
  # This compiler cannot read the standard library's <expected>; see compat/expected.
  include_directories(BEFORE SYSTEM ${CMAKE_CURRENT_LIST_DIR}/compat)
endif()
add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
