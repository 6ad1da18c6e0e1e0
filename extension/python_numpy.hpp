// Python and NumPy headers as every extension source includes them. The
// NumPy API table lives in gas_fmodule.cpp (under the unique symbol that
// the f2py runtime names); every other source defines NO_IMPORT_ARRAY
// before including this header.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "fortranobject.h"
