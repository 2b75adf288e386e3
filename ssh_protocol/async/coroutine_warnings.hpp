#pragma once
// g++ 12 reports -Wmismatched-new-delete on every Asio coroutine frame: the frame is
// allocated and freed by the promise's own operator new/delete pair, which the warning
// does not see through (GCC bug 109224). The pair does match; this silences only that
// false report, in the files that include this header.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
