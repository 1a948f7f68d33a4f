// Constants of the film_base kernel, by IEEE 754 single-precision bit
// pattern. The kernel's bytes depend on these exact values: three of them
// (0.694, 0.166666, 0.0416666) are deliberately not ln 2, 1/6 and 1/24.
// Shared by every body of the kernel so that all give the same bytes.
#pragma once

#include <bit>
#include <cstdint>

namespace filmlook::film::k {

// 1/3 rounded to nearest: the channel mean is a multiplication by it.
inline constexpr float kThird = std::bit_cast<float>(0x3EAAAAABu);

// approxLog2: ln(1.5 + z) as its Taylor series around z = 0 up to z^6, each
// coefficient rounded to nearest, then 1/ln 2 to change the base.
inline constexpr float kLog0 = std::bit_cast<float>(0x3ECF991Fu);  //  ln 1.5
inline constexpr float kLog1 = std::bit_cast<float>(0x3F2AAAABu);  //  1/1.5
inline constexpr float kLog2 = std::bit_cast<float>(0xBE638E39u);  // -1/(2*1.5^2)
inline constexpr float kLog3 = std::bit_cast<float>(0x3DCA4588u);  //  1/(3*1.5^3)
inline constexpr float kLog4 = std::bit_cast<float>(0xBD4A4588u);  // -1/(4*1.5^4)
inline constexpr float kLog5 = std::bit_cast<float>(0x3CD7C1A2u);  //  1/(5*1.5^5)
inline constexpr float kLog6 = std::bit_cast<float>(0xBC6FBAB4u);  // -1/(6*1.5^6)
inline constexpr float kInvLn2 = std::bit_cast<float>(0x3FB8AA3Bu);  // 1.442695

// approxPow: the exponent applied to d, and the lowest exponent handed to
// approxExp2 (keeps its power of two at 2^-126 or above).
inline constexpr float kPowExponent = std::bit_cast<float>(0x3FACCCCDu);  // 1.35
inline constexpr float kPowFloor = std::bit_cast<float>(0xC2FA0000u);     // -125

// approxExp2: e^(f * 0.694) by its Taylor series to t^4.
inline constexpr float kExpScale = std::bit_cast<float>(0x3F31A9FCu);  // 0.694
inline constexpr float kExp3 = std::bit_cast<float>(0x3E2AAA7Eu);      // 0.166666
inline constexpr float kExp4 = std::bit_cast<float>(0x3D2AAA99u);      // 0.0416666

// Vignette gain 1.15 * (1 - 4.2 p).
inline constexpr float kGainSlope = std::bit_cast<float>(0xC0866666u);   // -4.2
inline constexpr float kGainCentre = std::bit_cast<float>(0x3F933333u);  // 1.15

}  // namespace filmlook::film::k
