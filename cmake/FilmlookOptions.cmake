# Compile options every filmlook target carries.
#
# Exactness: -ffp-contract=off keeps GCC and clang from fusing a*b+c into an
# FMA (they do by default, intrinsics included); -ffast-math and -Ofast are
# never used. The product targets the architecture's baseline: faster
# instruction sets are reached through Highway's run-time dispatch.
if(CMAKE_CXX_FLAGS MATCHES "fast-math|Ofast|march=native")
  message(FATAL_ERROR "filmlook must not be built with -ffast-math, -Ofast or -march=native")
endif()

function(filmlook_target_options target)
  target_compile_options(${target} PRIVATE
    -ffp-contract=off -fno-fast-math
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()
