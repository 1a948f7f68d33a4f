# Compile options every filmlook target carries.
#
# Exactness: -ffp-contract=off keeps GCC and clang from fusing a*b+c into an
# FMA (they do by default, intrinsics included); the fast-math family of
# options, which drops the NaN and rounding rules, is never used. The
# product targets the architecture's baseline: faster instruction sets are
# reached through Highway's run-time dispatch. Flags from the command line
# that would undo either are refused.
if(CMAKE_CXX_FLAGS MATCHES "-f(unsafe-math|fast-math)|-O(fast)|march=native")
  message(FATAL_ERROR "filmlook must not be built with fast-math options or -march=native (CMAKE_CXX_FLAGS: ${CMAKE_CXX_FLAGS})")
endif()

function(filmlook_target_options target)
  target_compile_options(${target} PRIVATE
    -ffp-contract=off -fno-fast-math
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()
