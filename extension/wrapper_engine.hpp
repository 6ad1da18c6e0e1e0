// One table-driven wrapper for every routine.
//
// prepare_row() derives from a routine's Row (routine_row.hpp),
// once at import, the parse format, keyword list, docstring and every
// message; call_routine() then turns Python arguments into a kernel call
// following the same steps for all routines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "python_numpy.hpp"
#include "routine_row.hpp"
#include "text_buffer.hpp"

namespace gas_f::wrap {

inline constexpr std::size_t message_capacity = 160;

// Everything derived from a Row at import.
struct Prepared {
    const Row* row = nullptr;
    char qualified[48] = {};  // the name as Python reaches it ("interpolation.interp1d")
    int nargs = 0, nsizes = 0, nreturns = 0;
    int defining[max_sizes] = {};        // index of each size's defining array
    bool defining_minus_one[max_sizes] = {};
    // The longest array i that a size check can let through: for a
    // defining array, every bound of its size, one plus it included, must
    // fit in 32 bits; any length for the others (their bounds fix it).
    npy_intp longest[max_args] = {};
    bool defines_size[max_args] = {};    // whether required array i defines a size
    char format[96] = {};
    char* kwlist[max_args + max_sizes + 1] = {};
    char float_message[max_args][message_capacity] = {};
    char size_message[max_sizes][message_capacity] = {};
    char check_text[max_sizes][message_capacity] = {};
    char create_message[max_args][message_capacity] = {};
    char hidden_message[max_returns][message_capacity] = {};
};

// Fills `prepared` and the docstring buffer from `row`. Returns false with
// a Python exception set when a text does not fit.
bool prepare_row(Prepared& prepared, const Row& row, char* doc, std::size_t doc_capacity);

// Appends the routine's line of the module docstring (without newline).
void append_module_doc_line(TextBuffer& out, const Prepared& prepared);

// The wrapper body shared by all routines.
PyObject* call_routine(const Prepared& prepared, PyObject* args, PyObject* kwds);

// Argument conversions of floats and sizes.
bool double_from_pyobj(double* value, PyObject* obj, const char* message);
bool int_from_pyobj(int* value, PyObject* obj, const char* message);

}  // namespace gas_f::wrap
