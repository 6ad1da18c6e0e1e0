// Marks the symbols that compiled callers link against. The extension is
// built with hidden visibility by default, so everything that must stay
// reachable from outside the shared object (kernels, constant storage,
// set-up hand-offs) carries this attribute explicitly.
#pragma once

#if defined(_WIN32)
#define GAS_F_EXPORT __declspec(dllexport)
#else
#define GAS_F_EXPORT __attribute__((visibility("default")))
#endif
