// Results must match other implementations bit for bit, so a multiply and
// an add are never fused into one rounding. Include after all other headers
// of a unit: the setting applies to the functions defined below it.
#ifndef KINWISE_EXACT_FLOAT_H
#define KINWISE_EXACT_FLOAT_H

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#endif
