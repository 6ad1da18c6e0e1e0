// Constructors of the array runtime's Fortran objects that check every
// creation. The runtime's own constructors store a routine's name without
// checking that it was made (a null value, which crashes), ignore failed
// insertions into the object's dictionary (an exception left pending on
// success), and release an array's descriptor twice when the array cannot
// be made. The objects are the runtime's type with the same contents.
#pragma once

#include "python_numpy.hpp"

namespace gas_f {

// Stores `value` (a new reference, or null after a failed creation) in
// `dict` under `name`; the dictionary then holds the only reference.
// Returns false with the exception set when either step failed.
bool store(PyObject* dict, const char* name, PyObject* value);

// The routine object of `record` (a routine, rank -1): callable, named
// "function <name>". New reference, or null with the exception set.
PyObject* new_routine_object(FortranDataDef* record);

// The Fortran object over the table `records` (ended by a record without
// name): runs `init` first, then holds one routine object per routine and
// one array over the storage of each variable. New reference, or null with
// the exception set.
PyObject* new_table_object(FortranDataDef* records, void (*init)());

}  // namespace gas_f
