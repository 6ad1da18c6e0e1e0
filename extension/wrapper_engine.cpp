// The wrapper steps shared by all routines: parse, convert floats, convert
// the arrays that define sizes, settle and check each size, convert the
// remaining inputs, create the outputs, call the kernel, build the result,
// release what the call created.
#define NO_IMPORT_ARRAY
#include "wrapper_engine.hpp"

#include <cstdio>
#include <cstring>

#include "array_conversion.hpp"
#include "module_error.hpp"

namespace gas_f::wrap {

namespace {

const char* const ordinals[] = {"1st", "2nd", "3rd", "4th", "5th", "6th", "7th", "8th", "9th"};

bool is_array(Kind kind) { return kind == Kind::array_d || kind == Kind::array_i; }
int type_number(Kind kind) { return kind == Kind::array_i ? NPY_INT : NPY_DOUBLE; }
char type_code(Kind kind) { return kind == Kind::array_i ? 'i' : 'd'; }

// 32-bit wrap-around of a 64-bit length, as the size rules define a size's
// default (an oversized array then fails its check with the size it wraps
// to).
std::int32_t low_32_bits(npy_intp value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

// The extent a bound gives, in 64 bits: the size check has refused every
// size for which one plus it would not fit in 32 bits, so no extent ever
// wraps into a negative one (which the conversion would take as any length).
npy_intp extent_of(const Bound& bound, const std::int32_t* sizes) {
    if (bound.size < 0) return bound.fixed;
    return static_cast<npy_intp>(sizes[bound.size]) + (bound.plus_one ? 1 : 0);
}

// Whether an argument or return of `row` is bounded by one plus size `s`.
bool has_one_plus_bound(const Row& row, int s) {
    for (const Arg& arg : row.args) {
        if (arg.name != nullptr && is_array(arg.kind) && arg.bound.size == s && arg.bound.plus_one) return true;
    }
    for (const Arg& output : row.returns) {
        if (output.name != nullptr && is_array(output.kind) && output.bound.size == s && output.bound.plus_one) {
            return true;
        }
    }
    return false;
}

void write_bound(TextBuffer& out, const Row& row, const Bound& bound) {
    if (bound.size < 0) {
        out << static_cast<long>(bound.fixed);
        return;
    }
    if (bound.plus_one) out << "1 + ";
    out << row.sizes[bound.size];
}

void write_default(TextBuffer& out, const Prepared& p, int s) {
    if (p.defining_minus_one[s]) out << "-1 + ";
    out << "shape(" << p.row->args[p.defining[s]].name << ", 0)";
}

void write_array_kind(TextBuffer& out, const Row& row, const Arg& arg) {
    const char code[] = {type_code(arg.kind), '\0'};
    out << "rank-1 array('" << code << "') with bounds (";
    write_bound(out, row, arg.bound);
    out << ")";
}

bool fits(const TextBuffer& out) {
    if (out.ok()) return true;
    PyErr_SetString(PyExc_SystemError, "gas_f: routine text does not fit its buffer");
    return false;
}

void write_docstring(TextBuffer& out, const Prepared& p) {
    const Row& row = *p.row;
    for (int r = 0; r < p.nreturns; ++r) out << (r ? "," : "") << row.returns[r].name;
    out << " = " << row.name << "(";
    for (int i = 0; i < p.nargs; ++i) out << (i ? "," : "") << row.args[i].name;
    out << ",[";
    for (int s = 0; s < p.nsizes; ++s) out << (s ? "," : "") << row.sizes[s];
    out << "])\n\nWrapper for ``" << row.name << "``.\n\nParameters\n----------\n";
    for (int i = 0; i < p.nargs; ++i) {
        out << row.args[i].name << " : input ";
        if (row.args[i].kind == Kind::real) out << "float";
        else write_array_kind(out, row, row.args[i]);
        out << "\n";
    }
    out << "\nOther Parameters\n----------------\n";
    for (int s = 0; s < p.nsizes; ++s) {
        out << row.sizes[s] << " : input int, optional\n    Default: ";
        write_default(out, p, s);
        out << "\n";
    }
    out << "\nReturns\n-------";
    for (int r = 0; r < p.nreturns; ++r) {
        out << "\n" << row.returns[r].name << " : ";
        if (row.returns[r].kind == Kind::real) out << "float";
        else write_array_kind(out, row, row.returns[r]);
    }
}

// Releases, on every path, the arrays that a call converted or created:
// converted inputs that are not the caller's own object, and outputs that
// were not handed to the result.
class CallArrays {
public:
    CallArrays(PyObject* const* given, int nargs) : given_(given), nargs_(nargs) {}
    CallArrays(const CallArrays&) = delete;
    CallArrays& operator=(const CallArrays&) = delete;
    ~CallArrays() {
        for (MemoryOwner& owner : owners) owner.release();
        for (int i = 0; i < max_args + max_returns; ++i) {
            PyObject* array = reinterpret_cast<PyObject*>(slots[i]);
            if (array == nullptr) continue;
            if (i < nargs_ && array == given_[i]) continue;  // the caller's own array
            Py_DECREF(array);
        }
    }
    PyArrayObject* slots[max_args + max_returns] = {};
    MemoryOwner owners[max_args];  // of the inputs used in place
    PyObject* release_output(int slot) {
        PyObject* array = reinterpret_cast<PyObject*>(slots[slot]);
        slots[slot] = nullptr;
        return array;
    }

private:
    PyObject* const* given_;
    int nargs_;
};

// Strong references to the caller's argument objects for the whole call.
// The parser hands them out borrowed from the caller's tuple and keyword
// dictionary, and converting one argument can run Python code that drops
// the others (for example clearing a keyword dictionary that a compiled
// caller passed on as it is).
class HeldArguments {
public:
    HeldArguments(PyObject* const* objects, int count) : objects_(objects), count_(count) {
        for (int k = 0; k < count_; ++k) Py_INCREF(objects_[k]);
    }
    HeldArguments(const HeldArguments&) = delete;
    HeldArguments& operator=(const HeldArguments&) = delete;
    ~HeldArguments() {
        for (int k = 0; k < count_; ++k) Py_DECREF(objects_[k]);
    }

private:
    PyObject* const* objects_;
    int count_;
};

// What the kernel relies on about a converted input: where its elements
// lie, how many there are, their type and size, and the contiguous layout.
// Python code that runs while later arguments are converted can resize or
// replace the memory of an array that is used in place (ndarray.resize,
// __setstate__); the state taken at conversion is compared with the state
// just before the kernel.
struct ArrayState {
    const void* data;
    npy_intp size;
    npy_intp itemsize;
    int ndim;
    int type;
    int layout;

    static ArrayState of(PyArrayObject* array) {
        return {PyArray_DATA(array), element_count(array), PyArray_ITEMSIZE(array), PyArray_NDIM(array),
                PyArray_TYPE(array), PyArray_FLAGS(array) & (NPY_ARRAY_F_CONTIGUOUS | NPY_ARRAY_ALIGNED)};
    }
    bool operator==(const ArrayState& other) const {
        return data == other.data && size == other.size && itemsize == other.itemsize && ndim == other.ndim &&
               type == other.type && layout == other.layout;
    }
};

// Converts `item`, taken from the argument `obj` (a new reference, or null
// after a failure), by the same rules and releases it. The recursion guard
// turns a self-containing list into RecursionError instead of exhausting
// the C stack. On failure the pending exception's type (or the module's
// error) is kept and its text replaced by `message`.
template <class T>
bool convert_taken_item(T* value, PyObject* item, const char* message,
                        bool (*convert_item)(T*, PyObject*, const char*)) {
    if (item != nullptr) {
        bool converted = false;
        if (Py_EnterRecursiveCall(" while converting an argument of gas_f") == 0) {
            converted = convert_item(value, item, message);
            Py_LeaveRecursiveCall();
        }
        Py_DECREF(item);
        if (converted) return true;
    }
    PyObject* pending = PyErr_Occurred();
    PyErr_SetString(pending != nullptr ? pending : gas_f_error, message);
    return false;
}

// Shared fallback of the float and size conversions: a complex number's
// real part or a sequence's first item, converted by the same rules.
template <class T>
bool convert_fallback(T* value, PyObject* obj, const char* message, bool (*convert_item)(T*, PyObject*, const char*)) {
    PyObject* item = nullptr;
    if (PyComplex_Check(obj)) {
        PyErr_Clear();
        item = PyObject_GetAttrString(obj, "real");
    } else if (PyBytes_Check(obj) || PyUnicode_Check(obj)) {
        // text is not taken apart
    } else if (PySequence_Check(obj)) {
        PyErr_Clear();
        item = PySequence_GetItem(obj, 0);
    }
    return convert_taken_item(value, item, message, convert_item);
}

// Whether `obj` is a NumPy array of rank 1 or more with exactly one element
// whose number conversion `slot` (nb_float or nb_int) is NumPy's own. That
// conversion would give the element, but NumPy 1.25 to 2.3 deprecate it
// (a warning on the caller's line) and later versions refuse it, so the
// element is taken directly instead: the same value, and no warning.
bool is_single_element_array(PyObject* obj, unaryfunc PyNumberMethods::*conversion) {
    if (!PyArray_Check(obj)) return false;
    PyArrayObject* array = reinterpret_cast<PyArrayObject*>(obj);
    if (PyArray_NDIM(array) == 0 || PyArray_SIZE(array) != 1) return false;
    const PyNumberMethods* own = Py_TYPE(obj)->tp_as_number;
    return own != nullptr && own->*conversion == PyArray_Type.tp_as_number->*conversion;
}

PyObject* single_element(PyObject* obj) {
    PyArrayObject* array = reinterpret_cast<PyArrayObject*>(obj);
    return PyArray_GETITEM(array, PyArray_BYTES(array));
}

bool int_from_long(int* value, PyObject* number) {
    int overflow = 0;
    const long result = PyLong_AsLongAndOverflow(number, &overflow);
    if (overflow != 0 || result > INT32_MAX || result < INT32_MIN) {
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
        *value = -1;
        return false;
    }
    *value = static_cast<int>(result);
    return !(*value == -1 && PyErr_Occurred());
}

}  // namespace

bool double_from_pyobj(double* value, PyObject* obj, const char* message) {
    if (PyFloat_Check(obj)) {
        *value = PyFloat_AsDouble(obj);
        return !(*value == -1.0 && PyErr_Occurred());
    }
    if (is_single_element_array(obj, &PyNumberMethods::nb_float)) {
        return convert_taken_item(value, single_element(obj), message, &double_from_pyobj);
    }
    if (PyObject* number = PyNumber_Float(obj)) {
        *value = PyFloat_AsDouble(number);
        Py_DECREF(number);
        return !(*value == -1.0 && PyErr_Occurred());
    }
    return convert_fallback(value, obj, message, &double_from_pyobj);
}

bool int_from_pyobj(int* value, PyObject* obj, const char* message) {
    if (PyLong_Check(obj)) return int_from_long(value, obj);
    if (is_single_element_array(obj, &PyNumberMethods::nb_int)) {
        return convert_taken_item(value, single_element(obj), message, &int_from_pyobj);
    }
    if (PyObject* number = PyNumber_Long(obj)) {
        const bool converted = int_from_long(value, number);
        Py_DECREF(number);
        return converted;
    }
    return convert_fallback(value, obj, message, &int_from_pyobj);
}

bool prepare_row(Prepared& p, const Row& row, char* doc, std::size_t doc_capacity) {
    p.row = &row;
    p.nargs = row.count_args();
    p.nsizes = row.count_sizes();
    p.nreturns = row.count_returns();
    TextBuffer qualified(p.qualified, sizeof p.qualified);
    if (row.placement == Placement::interpolation) qualified << "interpolation.";
    qualified << row.name;
    if (!fits(qualified)) return false;
    // A size's defining array is the first required array bounded by it
    // (every size has one: the rows are checked when compiled).
    for (int i = 0; i < p.nargs; ++i) p.longest[i] = NPY_MAX_INTP;
    for (int s = 0; s < p.nsizes; ++s) {
        p.defining[s] = -1;
        for (int i = 0; i < p.nargs && p.defining[s] < 0; ++i) {
            if (is_array(row.args[i].kind) && row.args[i].bound.size == s) {
                p.defining[s] = i;
                p.defining_minus_one[s] = row.args[i].bound.plus_one;
            }
        }
        p.defines_size[p.defining[s]] = true;
        // A defining array bounded by one plus the size reaches 2^31 - 1
        // with a size of 2^31 - 2; one bounded by the size itself stops one
        // short of 2^31 - 1 when another array is one longer.
        p.longest[p.defining[s]] = !p.defining_minus_one[s] && has_one_plus_bound(row, s) ? INT32_MAX - 1 : INT32_MAX;
    }

    TextBuffer format(p.format, sizeof p.format);
    for (int i = 0; i < p.nargs; ++i) format << "O";
    format << "|";
    for (int s = 0; s < p.nsizes; ++s) format << "O";
    format << ":gas_f." << p.qualified;
    if (!fits(format)) return false;

    int k = 0;
    for (int i = 0; i < p.nargs; ++i) p.kwlist[k++] = const_cast<char*>(row.args[i].name);
    for (int s = 0; s < p.nsizes; ++s) p.kwlist[k++] = const_cast<char*>(row.sizes[s]);
    p.kwlist[k] = nullptr;

    for (int i = 0; i < p.nargs; ++i) {
        const Arg& arg = row.args[i];
        if (arg.kind == Kind::real) {
            TextBuffer out(p.float_message[i], message_capacity);
            out << "gas_f." << p.qualified << "() " << ordinals[i] << " argument (" << arg.name
                << ") can't be converted to double";
            if (!fits(out)) return false;
        } else {
            TextBuffer out(p.create_message[i], message_capacity);
            out << "gas_f.gas_f." << p.qualified << ": failed to create array from the " << ordinals[i]
                << " argument `" << arg.name << "`";
            if (!fits(out)) return false;
        }
    }
    for (int r = 0; r < p.nreturns; ++r) {
        TextBuffer out(p.hidden_message[r], message_capacity);
        out << "gas_f.gas_f." << p.qualified << ": failed to create array from the hidden `"
            << row.returns[r].name << "`";
        if (!fits(out)) return false;
    }
    for (int s = 0; s < p.nsizes; ++s) {
        TextBuffer conversion(p.size_message[s], message_capacity);
        conversion << "gas_f." << p.qualified << "() " << ordinals[s] << " keyword (" << row.sizes[s]
                   << ") can't be converted to int";
        if (!fits(conversion)) return false;
        TextBuffer check(p.check_text[s], message_capacity);
        const Arg& defining = row.args[p.defining[s]];
        check << "(shape(" << defining.name << ", 0) == ";
        write_bound(check, row, defining.bound);
        check << ") failed for " << ordinals[s] << " keyword " << row.sizes[s];
        if (!fits(check)) return false;
    }

    TextBuffer docstring(doc, doc_capacity);
    write_docstring(docstring, p);
    return fits(docstring);
}

void append_module_doc_line(TextBuffer& out, const Prepared& p) {
    const Row& row = *p.row;
    out << "    ";
    for (int r = 0; r < p.nreturns; ++r) out << (r ? "," : "") << row.returns[r].name;
    out << " = " << row.name << "(";
    for (int i = 0; i < p.nargs; ++i) out << (i ? "," : "") << row.args[i].name;
    for (int s = 0; s < p.nsizes; ++s) {
        out << "," << row.sizes[s] << "=";
        write_default(out, p, s);
    }
    out << ")";
}

PyObject* call_routine(const Prepared& p, PyObject* args, PyObject* kwds) {
    const Row& row = *p.row;
    const int nargs = p.nargs;

    // Parse. Sizes that are not given stay None.
    PyObject* given[max_args + max_sizes];
    for (PyObject*& obj : given) obj = Py_None;
    // Positional arguments only, as many as the format takes: the parser
    // would just hand out the tuple's items (borrowed), so take them
    // directly; every other call goes through the parser and its errors.
    const Py_ssize_t npositional = PyTuple_GET_SIZE(args);
    if ((kwds == nullptr || PyDict_GET_SIZE(kwds) == 0) && npositional >= nargs &&
        npositional <= nargs + p.nsizes) {
        for (Py_ssize_t k = 0; k < npositional; ++k) given[k] = PyTuple_GET_ITEM(args, k);
    } else if (!PyArg_ParseTupleAndKeywords(args, kwds, p.format, const_cast<char**>(p.kwlist), &given[0], &given[1],
                                            &given[2], &given[3], &given[4], &given[5], &given[6], &given[7],
                                            &given[8])) {
        return nullptr;
    }
    PyObject* const* given_sizes = given + nargs;
    const HeldArguments held(given, nargs + p.nsizes);

    // Floats, in row order.
    double reals[max_args] = {};
    for (int i = 0; i < nargs; ++i) {
        if (row.args[i].kind == Kind::real && !double_from_pyobj(&reals[i], given[i], p.float_message[i])) {
            return nullptr;
        }
    }

    CallArrays arrays(given, nargs);
    PyArrayObject** slots = arrays.slots;  // required arrays first, then outputs
    npy_intp extents[max_args + max_returns];
    std::int32_t sizes[max_sizes] = {};
    const bool* defines_size = p.defines_size;

    // Each input's state when it was taken, and whether Python code may
    // have run since: only converting something other than an array used
    // as it is, or a size other than a plain int, can run it.
    ArrayState converted_states[max_args];
    bool python_may_have_run = false;

    const auto convert_input = [&](int i) {
        slots[i] = gas_f::wrap::convert_input(type_number(row.args[i].kind), &extents[i], given[i],
                                              p.create_message[i], p.longest[i], &arrays.owners[i]);
        if (slots[i] == nullptr) return false;
        converted_states[i] = ArrayState::of(slots[i]);
        python_may_have_run |= slots[i] != reinterpret_cast<PyArrayObject*>(given[i]);
        return true;
    };
    const auto create_output = [&](int r) {
        const int slot = max_args + r;
        const Arg& output = row.returns[r];
        extents[slot] = extent_of(output.bound, sizes);
        slots[slot] = make_output(type_number(output.kind), &extents[slot], row.outputs == Outputs::zero_filled,
                                  p.hidden_message[r]);
        return slots[slot] != nullptr;
    };

    // Arrays whose extent no size fixes: the defining arrays take the
    // caller's length (one too long for its size's check is left as it is,
    // not copied, for that check to refuse); fixed-bound arrays and outputs
    // are made now.
    for (int i = 0; i < nargs; ++i) {
        const Arg& arg = row.args[i];
        if (!is_array(arg.kind) || !(defines_size[i] || arg.bound.size < 0)) continue;
        extents[i] = defines_size[i] ? free_extent : arg.bound.fixed;
        if (!convert_input(i)) return nullptr;
    }
    for (int r = 0; r < p.nreturns; ++r) {
        if (is_array(row.returns[r].kind) && row.returns[r].bound.size < 0 && !create_output(r)) return nullptr;
    }

    // Sizes, each settled and checked before the next.
    for (int s = 0; s < p.nsizes; ++s) {
        const int d = p.defining[s];
        if (given_sizes[s] == Py_None) {
            sizes[s] = low_32_bits(p.defining_minus_one[s] ? extents[d] - 1 : extents[d]);
        } else {
            python_may_have_run |= !PyLong_CheckExact(given_sizes[s]);
            if (!int_from_pyobj(&sizes[s], given_sizes[s], p.size_message[s])) return nullptr;
        }
        if (extents[d] > p.longest[d] || extents[d] != extent_of(row.args[d].bound, sizes)) {
            char message[2 * message_capacity];
            std::snprintf(message, sizeof message, "%s: %s:%s=%d", p.check_text[s], row.name, row.sizes[s],
                          static_cast<int>(sizes[s]));
            PyErr_SetString(gas_f_error, message);
            return nullptr;
        }
    }

    // The remaining inputs, then the remaining outputs.
    for (int i = 0; i < nargs; ++i) {
        const Arg& arg = row.args[i];
        if (!is_array(arg.kind) || defines_size[i] || arg.bound.size < 0) continue;
        extents[i] = extent_of(arg.bound, sizes);
        if (!convert_input(i)) return nullptr;
    }
    for (int r = 0; r < p.nreturns; ++r) {
        if (is_array(row.returns[r].kind) && row.returns[r].bound.size >= 0 && !create_output(r)) return nullptr;
    }
    // No Python code runs from here on: every input, and the owner of the
    // memory of each that is a view, must still be as it was taken, or the
    // offset check or the kernel would read memory that is gone.
    for (int i = 0; python_may_have_run && i < nargs; ++i) {
        if (is_array(row.args[i].kind) &&
            (!(ArrayState::of(slots[i]) == converted_states[i]) || !arrays.owners[i].unchanged())) {
            char message[2 * message_capacity];
            std::snprintf(message, sizeof message, "%s -- the array was resized or reallocated during the call",
                          p.create_message[i]);
            PyErr_SetString(PyExc_ValueError, message);
            return nullptr;
        }
    }

    // The extra check and the kernel: inputs, outputs, sizes, all by address.
    double real_return = 0.0;
    void* argv[max_args + max_returns + max_sizes];
    int k = 0;
    for (int i = 0; i < nargs; ++i) {
        argv[k++] = row.args[i].kind == Kind::real ? static_cast<void*>(&reals[i]) : PyArray_DATA(slots[i]);
    }
    for (int r = 0; r < p.nreturns; ++r) {
        argv[k++] = row.returns[r].kind == Kind::real ? static_cast<void*>(&real_return)
                                                      : PyArray_DATA(slots[max_args + r]);
    }
    for (int s = 0; s < p.nsizes; ++s) argv[k++] = &sizes[s];
    if (row.check != nullptr) {
        char message[check_message_capacity];
        if (!row.check(row.name, argv, sizes, message)) {
            PyErr_SetString(gas_f_error, message);
            return nullptr;
        }
    }
    row.kernel.call(argv);

    // The result: one array, a tuple of arrays, or a float.
    if (PyErr_Occurred()) return nullptr;
    if (p.nreturns == 1) {
        if (row.returns[0].kind == Kind::real) return PyFloat_FromDouble(real_return);
        return arrays.release_output(max_args);
    }
    PyObject* result = PyTuple_New(p.nreturns);
    if (result == nullptr) return nullptr;
    for (int r = 0; r < p.nreturns; ++r) PyTuple_SET_ITEM(result, r, arrays.release_output(max_args + r));
    return result;
}

}  // namespace gas_f::wrap
