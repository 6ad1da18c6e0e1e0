// One table-driven wrapper for every routine.
//
// A Row holds what a routine's Python interface is made of: its required
// arguments (float or rank-1 array, with a bound), its size keywords, its
// returns and how to call its kernel. prepare_row() derives from a Row,
// once at import, the parse format, keyword list, docstring and every
// message; call_routine() then turns Python arguments into a kernel call
// following the same steps for all routines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "python_numpy.hpp"
#include "text_buffer.hpp"

namespace gas_f::wrap {

inline constexpr int max_args = 7;
inline constexpr int max_sizes = 2;
inline constexpr int max_returns = 3;

enum class Kind : std::uint8_t { none, real, array_d, array_i };

// How a routine's hidden outputs start out before its kernel runs. Clearing
// costs a pass over the output's memory, which for the one-operation kernels
// is a large part of the call; it is skipped only for routines whose kernel
// writes every output element for every size that passes the wrapper's
// checks, so that the result cannot differ.
enum class Outputs : std::uint8_t {
    zero_filled,        // some sizes leave elements unwritten: they must read 0.0
    written_by_kernel,  // every element is written: no clearing pass
};

// Extent of an array: size keyword `size` (plus one when plus_one), or the
// fixed number `fixed` when size < 0.
struct Bound {
    std::int8_t size = -1;
    bool plus_one = false;
    std::int32_t fixed = 0;
};

struct Arg {
    const char* name = nullptr;
    Kind kind = Kind::none;
    Bound bound{};
};

// Calls the kernel at `kernel` with the argument addresses in argv.
using KernelInvoker = void (*)(void* kernel, void* const* argv);

// Calls a kernel of type void(P...) through its address, casting each
// argument address back to the parameter type.
template <class Signature>
struct Invoker;

template <class... P>
struct Invoker<void(P...)> {
    static constexpr int arity = sizeof...(P);
    static void call(void* kernel, void* const* argv) {
        call_with(reinterpret_cast<void (*)(P...)>(kernel), argv, std::index_sequence_for<P...>{});
    }

private:
    template <std::size_t... I>
    static void call_with(void (*f)(P...), void* const* argv, std::index_sequence<I...>) {
        f(static_cast<P>(argv[I])...);
    }
};

struct Row;
struct Prepared;

// An extra argument check run after all conversions and before the kernel.
// Returns false with a Python exception set.
using ArgumentCheck = bool (*)(const Prepared& routine, PyArrayObject* const* arrays, const std::int32_t* sizes);

struct Row {
    const char* name;       // routine name
    const char* qualified;  // name as Python reaches it ("interpolation.interp1d")
    Arg args[max_args + 1];
    const char* sizes[max_sizes + 1];
    Arg returns[max_returns + 1];
    Outputs outputs;
    KernelInvoker invoke;
    int arity;
    ArgumentCheck check = nullptr;
};

template <auto& Kernel>
constexpr KernelInvoker invoker_of() {
    return &Invoker<std::remove_reference_t<decltype(Kernel)>>::call;
}
template <auto& Kernel>
constexpr int arity_of() {
    return Invoker<std::remove_reference_t<decltype(Kernel)>>::arity;
}

inline constexpr std::size_t message_capacity = 160;

// Everything derived from a Row at import.
struct Prepared {
    const Row* row = nullptr;
    int nargs = 0, nsizes = 0, nreturns = 0;
    int defining[max_sizes] = {};        // index of each size's defining array
    bool defining_minus_one[max_sizes] = {};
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
// a Python exception set when the row is inconsistent or a text does not fit.
bool prepare_row(Prepared& prepared, const Row& row, char* doc, std::size_t doc_capacity);

// Appends the routine's line of the module docstring (without newline).
void append_module_doc_line(TextBuffer& out, const Prepared& prepared);

// The wrapper body shared by all routines.
PyObject* call_routine(const Prepared& prepared, PyObject* args, PyObject* kwds, void* kernel);

// Argument conversions of floats and sizes.
bool double_from_pyobj(double* value, PyObject* obj, const char* message);
bool int_from_pyobj(int* value, PyObject* obj, const char* message);

}  // namespace gas_f::wrap

// The module's exception class, owned for the life of the process (every
// module object made from this shared object stores it as _gas_f_error).
extern PyObject* gas_f_error;
