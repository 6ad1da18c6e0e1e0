// Conversion of required array arguments (shape rules, use in place, the
// one copy, the range check of index values) and creation of the hidden
// outputs.
#define NO_IMPORT_ARRAY
#include "array_conversion.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "module_error.hpp"

namespace gas_f::wrap {

namespace {

// The array runtime builds its shape texts in buffers of these sizes; the
// longest texts are cut at the same length.
constexpr std::size_t runtime_message_capacity = 300;
constexpr std::size_t runtime_size_message_capacity = 200;

// Number of axes longer than one.
int effective_rank(PyArrayObject* array) {
    int count = 0;
    for (int i = 0; i < PyArray_NDIM(array); ++i) count += PyArray_DIM(array, i) > 1;
    return count;
}

// "<message> -- <detail>", as the runtime prefixes its length texts.
void set_prefixed_error(const char* message, const char* detail) {
    char text[runtime_message_capacity];
    std::snprintf(text, sizeof text, "%s%s", message, detail);
    PyErr_SetString(PyExc_ValueError, text);
}

// Appends to a text of fixed capacity, cutting it at the end as snprintf does.
class CutText {
public:
    CutText(char* text, std::size_t capacity) : text_(text), capacity_(capacity) { text_[0] = '\0'; }
    template <class... Values>
    void append(const char* format, Values... values) {
        if (used_ + 1 >= capacity_) return;
        const int written = std::snprintf(text_ + used_, capacity_ - used_, format, values...);
        if (written > 0) used_ = std::min(capacity_ - 1, used_ + static_cast<std::size_t>(written));
    }

private:
    char* text_;
    std::size_t capacity_;
    std::size_t used_ = 0;
};

// The runtime's text for a total size that disagrees after the axes of an
// array of higher rank were folded into `rank` extents.
void set_folded_size_error(PyArrayObject* array, npy_intp size, int rank, const npy_intp* extents) {
    char text[runtime_size_message_capacity];
    CutText out(text, sizeof text);
    out.append("unexpected array size: size=%" NPY_INTP_FMT ", arr_size=%" NPY_INTP_FMT
               ", rank=%d, effrank=%d, arr.nd=%d, dims=[",
               size, element_count(array), rank, effective_rank(array), PyArray_NDIM(array));
    for (int i = 0; i < rank; ++i) out.append(" %" NPY_INTP_FMT, extents[i]);
    out.append(" ], arr.dims=[");
    for (int i = 0; i < PyArray_NDIM(array); ++i) out.append(" %" NPY_INTP_FMT, PyArray_DIM(array, i));
    out.append(" ]\n");
    PyErr_SetString(PyExc_ValueError, text);
}

npy_intp element_size(int type_number) {
    return type_number == NPY_INT ? sizeof(npy_int) : sizeof(npy_double);
}

// Whether the runtime would hand `array` to a kernel as it is: contiguous,
// aligned, native byte order, and elements of the same size and class as
// the element type. Unsigned index arrays are left to the range-checked
// copy, so that no value above the signed range is read as negative.
bool usable_as_is(int type_number, PyArrayObject* array) {
    const bool same_class = type_number == NPY_INT ? PyArray_ISSIGNED(array) : PyArray_ISFLOAT(array);
    return same_class && PyArray_ITEMSIZE(array) == element_size(type_number) && PyArray_ISFARRAY_RO(array);
}

// A new Fortran-ordered array of `type_number` with the shape of `source`
// and its values cast (as the runtime copies its inputs).
PyArrayObject* copy_as(PyArrayObject* source, int type_number) {
    // PyArray_NewFromDescr takes the descriptor's reference, also when it fails.
    PyArray_Descr* descr = PyArray_DescrFromType(type_number);
    if (descr == nullptr) return nullptr;
    auto* copy = reinterpret_cast<PyArrayObject*>(PyArray_NewFromDescr(
        &PyArray_Type, descr, PyArray_NDIM(source), PyArray_DIMS(source), nullptr, nullptr, 1, nullptr));
    if (copy == nullptr) return nullptr;
    if (PyArray_CopyInto(copy, source) < 0) {
        Py_DECREF(copy);
        return nullptr;
    }
    return copy;
}

// ------------------------------------------------------ index value ranges

// The type in which the values of an index array are checked: one that
// holds every value of the array's own type exactly (the cast to it is
// also the one that turns objects and texts into numbers), or none when
// every value of the type fits in 32 bits.
int checking_type(PyArrayObject* array) {
    const int type = PyArray_TYPE(array);
    const npy_intp size = PyArray_ITEMSIZE(array);
    if (PyTypeNum_ISBOOL(type)) return NPY_NOTYPE;
    if (PyTypeNum_ISSIGNED(type)) return size <= 4 ? NPY_NOTYPE : NPY_INT64;
    if (PyTypeNum_ISUNSIGNED(type)) return size < 4 ? NPY_NOTYPE : NPY_UINT64;
    if (PyTypeNum_ISFLOAT(type)) return NPY_LONGDOUBLE;
    if (PyTypeNum_ISCOMPLEX(type)) return NPY_CLONGDOUBLE;
    return NPY_INT64;
}

// The cast to 32 bits truncates toward zero, so a real value fits when it
// lies strictly between these (NaN does not).
constexpr long double below_int32 = -2147483649.0L;
constexpr long double above_int32 = 2147483648.0L;

// Index of the first value of `values` (contiguous, of `type`) outside the
// 32-bit range, written into `text`; -1 when all fit.
npy_intp first_outside_int32(const void* values, npy_intp count, int type, char* text, std::size_t capacity) {
    for (npy_intp k = 0; k < count; ++k) {
        if (type == NPY_INT64) {
            const std::int64_t v = static_cast<const std::int64_t*>(values)[k];
            if (v >= INT32_MIN && v <= INT32_MAX) continue;
            std::snprintf(text, capacity, "%lld", static_cast<long long>(v));
        } else if (type == NPY_UINT64) {
            const std::uint64_t v = static_cast<const std::uint64_t*>(values)[k];
            if (v <= INT32_MAX) continue;
            std::snprintf(text, capacity, "%llu", static_cast<unsigned long long>(v));
        } else {
            // A complex value is cast through its real part.
            const long double* reals = static_cast<const long double*>(values);
            const long double v = type == NPY_CLONGDOUBLE ? reals[2 * k] : reals[k];
            if (v > below_int32 && v < above_int32) continue;
            std::snprintf(text, capacity, "%.17Lg", v);
        }
        return k;
    }
    return -1;
}

// `source` as a new int32 array, after checking that every value lies in
// the 32-bit range (so that none wraps into another).
PyArrayObject* checked_index_copy(PyArrayObject* source, const char* message) {
    const int type = checking_type(source);
    if (type == NPY_NOTYPE) return copy_as(source, NPY_INT);
    PyArrayObject* widened = nullptr;
    if (PyArray_TYPE(source) != type || !PyArray_ISFARRAY_RO(source)) {
        widened = copy_as(source, type);
        if (widened == nullptr) return nullptr;
    }
    PyArrayObject* values = widened != nullptr ? widened : source;
    char value[64];
    const npy_intp at = first_outside_int32(PyArray_DATA(values), element_count(values), type, value, sizeof value);
    PyArrayObject* copy = nullptr;
    if (at < 0) {
        copy = copy_as(values, NPY_INT);
    } else {
        PyErr_Format(gas_f_error, "%s -- element %zd is %s, outside the 32-bit integer range", message,
                     static_cast<Py_ssize_t>(at), value);
    }
    Py_XDECREF(widened);
    return copy;
}

// --------------------------------------------------- owners of the memory

// Whether `span` bytes from `start` lie inside `length` bytes from `base`.
bool lies_inside(const void* start, npy_intp span, const void* base, npy_intp length) {
    const auto at = reinterpret_cast<std::uintptr_t>(start), from = reinterpret_cast<std::uintptr_t>(base);
    return at >= from && at - from <= static_cast<std::uintptr_t>(length) &&
           static_cast<std::uintptr_t>(span) <= static_cast<std::uintptr_t>(length) - (at - from);
}

npy_intp byte_length(PyArrayObject* array) { return element_count(array) * PyArray_ITEMSIZE(array); }

// Finds who owns the memory of `array` (contiguous, about to be used in
// place): the array itself (nothing to fill in), the array at the end of
// its chain of views that owns its memory, or an immutable bytes object
// (both held in `owner`). False when the owner is anything else or the
// array does not lie inside the owner's memory: the array is then copied.
bool find_owner(PyArrayObject* array, MemoryOwner* owner) {
    const npy_intp span = byte_length(array);
    if (span == 0) return true;  // nothing of it is read
    PyObject* base = PyArray_BASE(array);
    if (base == nullptr) return PyArray_CHKFLAGS(array, NPY_ARRAY_OWNDATA);
    PyArrayObject* last = array;
    while (base != nullptr && PyArray_Check(base)) {
        last = reinterpret_cast<PyArrayObject*>(base);
        base = PyArray_BASE(last);
    }
    PyObject* object = nullptr;
    if (base == nullptr && PyArray_CHKFLAGS(last, NPY_ARRAY_OWNDATA)) {
        object = reinterpret_cast<PyObject*>(last);
        owner->data = PyArray_DATA(last);
        owner->nbytes = byte_length(last);
    } else if (base != nullptr && PyBytes_CheckExact(base)) {
        object = base;
        owner->data = PyBytes_AS_STRING(base);
        owner->nbytes = PyBytes_GET_SIZE(base);
    } else {
        return false;
    }
    if (!lies_inside(PyArray_DATA(array), span, owner->data, owner->nbytes)) return false;
    Py_INCREF(object);
    owner->object = object;
    return true;
}

// The copy of an input that cannot be used in place.
PyArrayObject* converted_copy(PyArrayObject* source, int type_number, const char* message) {
    return type_number == NPY_INT ? checked_index_copy(source, message) : copy_as(source, type_number);
}

}  // namespace

bool fit_rank1_extent(PyArrayObject* array, npy_intp* extent, const char* message) {
    const int ndim = PyArray_NDIM(array);
    char detail[runtime_message_capacity];
    npy_intp& want = *extent;
    if (want < free_extent) {
        PyErr_SetString(PyExc_SystemError, "gas_f: negative extent asked of an array");
        return false;
    }
    if (ndim == 0) {
        // A scalar fills the one axis, which may ask for one element at most.
        if (want > 1) {
            PyErr_Format(PyExc_ValueError, "%d-th dimension must be %zd but got 0 (not defined).\n", 0,
                         static_cast<Py_ssize_t>(want));
            return false;
        }
        want = 1;
        return true;
    }
    if (ndim == 1) {
        const npy_intp length = PyArray_DIM(array, 0);
        if (want >= 0) {
            if (length > 1 && length != want) {
                std::snprintf(detail, sizeof detail,
                              " -- 0-th dimension must be fixed to %" NPY_INTP_FMT " but got %" NPY_INTP_FMT, want,
                              length);
                set_prefixed_error(message, detail);
                return false;
            }
            if (want == 0) want = 1;
        } else {
            want = length;
        }
        if (want != length) {
            PyErr_Format(PyExc_ValueError, "unexpected array size: new_size=%zd, got array with arr_size=%zd\n",
                         static_cast<Py_ssize_t>(want), static_cast<Py_ssize_t>(length));
            return false;
        }
        return true;
    }
    // Higher rank: the axes longer than one are folded into the one axis.
    const int effrank = effective_rank(array);
    if (want >= 0 && effrank > 1) {
        PyErr_Format(PyExc_ValueError, "too many axes: %d (effrank=%d), expected rank=%d\n", ndim, effrank, 1);
        return false;
    }
    int j = 0;
    const auto next_long_axis = [&]() -> npy_intp {
        while (j < ndim && PyArray_DIM(array, j) < 2) ++j;
        return j >= ndim ? 1 : PyArray_DIM(array, j++);
    };
    const npy_intp first = next_long_axis();
    if (want >= 0) {
        if (first > 1 && first != want) {
            std::snprintf(detail, sizeof detail,
                          " -- 0-th dimension must be fixed to %" NPY_INTP_FMT " but got %" NPY_INTP_FMT
                          " (real index=%d)\n",
                          want, first, j - 1);
            set_prefixed_error(message, detail);
            return false;
        }
        if (want == 0) want = 1;
    } else {
        want = first;
    }
    for (int i = 1; i < ndim; ++i) want *= next_long_axis();
    if (want != element_count(array)) {
        set_folded_size_error(array, want, 1, extent);
        return false;
    }
    return true;
}

bool fit_scalar(PyArrayObject* array) {
    if (PyArray_NDIM(array) == 0) return true;
    const int effrank = effective_rank(array);
    if (effrank > 0) {
        PyErr_Format(PyExc_ValueError, "too many axes: %d (effrank=%d), expected rank=%d\n", PyArray_NDIM(array),
                     effrank, 0);
        return false;
    }
    // Every axis has length 0 or 1: one element unless an axis is empty.
    if (element_count(array) != 1) {
        set_folded_size_error(array, 1, 0, nullptr);
        return false;
    }
    return true;
}

PyArrayObject* as_contiguous_array(PyObject* obj, int type_number) {
    // PyArray_FromAny takes the descriptor's reference, also when it fails.
    return reinterpret_cast<PyArrayObject*>(PyArray_FromAny(obj, PyArray_DescrFromType(type_number), 0, 0,
                                                            NPY_ARRAY_FARRAY | NPY_ARRAY_FORCECAST, nullptr));
}

bool MemoryOwner::unchanged() const {
    if (object == nullptr || !PyArray_Check(object)) return true;  // its own memory, or immutable bytes
    PyArrayObject* array = reinterpret_cast<PyArrayObject*>(object);
    return PyArray_DATA(array) == data && byte_length(array) == nbytes && PyArray_CHKFLAGS(array, NPY_ARRAY_OWNDATA);
}

PyArrayObject* convert_input(int type_number, npy_intp* extent, PyObject* obj, const char* message, npy_intp longest,
                             MemoryOwner* owner) {
    // The common case first: a rank-1 array of exactly the element type
    // that the shape rules accept unchanged (a free extent, or the same
    // positive length) and that is used as it is.
    if (PyArray_Check(obj)) {
        PyArrayObject* array = reinterpret_cast<PyArrayObject*>(obj);
        if (PyArray_NDIM(array) == 1 && PyArray_TYPE(array) == type_number && PyArray_ISFARRAY_RO(array)) {
            const npy_intp length = PyArray_DIM(array, 0);
            if (*extent == free_extent || (*extent == length && length >= 1)) {
                *extent = length;
                if (length > longest || find_owner(array, owner)) return array;
                return converted_copy(array, type_number, message);
            }
        }
    }
    PyArrayObject* made = nullptr;  // the array made from an input that is not one
    if (!PyArray_Check(obj)) {
        // Index values are read in 64 bits, so that the range check sees
        // them before any narrowing.
        made = as_contiguous_array(obj, type_number == NPY_INT ? NPY_INT64 : type_number);
        if (made == nullptr) return nullptr;
    }
    PyArrayObject* source = made != nullptr ? made : reinterpret_cast<PyArrayObject*>(obj);
    if (!fit_rank1_extent(source, extent, message)) {
        Py_XDECREF(made);
        return nullptr;
    }
    // The caller's array itself (borrowed), or the one made from its input
    // (which may be an array that the input handed out, used in place).
    if (*extent > longest) return source;
    if (usable_as_is(type_number, source) && find_owner(source, owner)) return source;
    PyArrayObject* copy = converted_copy(source, type_number, message);
    Py_XDECREF(made);
    return copy;
}

namespace {

// The element descriptors, looked up once (the API table is ready by the
// first call).
PyArray_Descr* descriptor(int type_number) {
    static PyArray_Descr* const doubles = PyArray_DescrFromType(NPY_DOUBLE);
    static PyArray_Descr* const ints = PyArray_DescrFromType(NPY_INT);
    return type_number == NPY_INT ? ints : doubles;
}

}  // namespace

PyArrayObject* make_output(int type_number, npy_intp* extent, bool cleared, const char* message) {
    if (*extent < 0) {
        // The runtime's own text: "... must have defined dimensions but got (-1,)".
        constexpr int intent_hidden_out = F2PY_INTENT_OUT | F2PY_INTENT_HIDE;
        PyArrayObject* array = ndarray_from_pyobj(type_number, 1, extent, 1, intent_hidden_out, Py_None, message);
        if (array == nullptr && !PyErr_Occurred()) PyErr_SetString(gas_f_error, message);
        return array;
    }
    PyArray_Descr* descr = descriptor(type_number);
    Py_INCREF(descr);  // PyArray_Zeros and PyArray_Empty take this reference
    return reinterpret_cast<PyArrayObject*>(cleared ? PyArray_Zeros(1, extent, descr, 1)
                                                    : PyArray_Empty(1, extent, descr, 1));
}

}  // namespace gas_f::wrap
