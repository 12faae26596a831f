// Hand rank values must be the same double on every client. A build that
// evaluates double expressions in a wider format (x87's 80-bit registers,
// FLT_EVAL_METHOD 2) or an unknown one (-1) rounds some of them differently,
// silently, so it is refused here rather than found at a showdown.
#pragma once

#include <cfloat>

#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error \
    "hand rank values need plain double evaluation (FLT_EVAL_METHOD 0): build with SSE2 arithmetic, e.g. without -mfpmath=387"
#endif
