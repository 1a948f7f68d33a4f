// The module's float-to-integer conversions and byte scale, shared by its
// kernels: the scalar rules of script/convert-inl.h, which also holds their
// vector twins. (No include guard of its own: a Highway body that includes
// this after hwy/highway.h gets the twins of each target's pass too.)
#include "script/convert-inl.h"
