// The module's exception class (gas_f.error), owned for the life of the
// process: every module object made from this shared object stores it as
// _gas_f_error. Created by the first initialisation (gas_fmodule.cpp);
// raised by the wrappers and the conversions.
#pragma once

#include "python_numpy.hpp"

extern PyObject* gas_f_error;
