// Conversion of one required array argument to the contiguous array that a
// kernel reads: used in place when it already is one, otherwise copied
// once; and creation of the hidden outputs that a kernel writes. The module
// does this itself instead of handing arrays to the array runtime's
// conversion, whose copy path releases the element type's shared
// descriptor once too often when the copy cannot be allocated.
#pragma once

#include "python_numpy.hpp"

namespace gas_f::wrap {

// The extent of an array whose length is not fixed beforehand (a defining
// array, or an array bounded by a size of -1). No other negative extent is
// ever asked for: the size check refuses every size whose bound would not
// fit in 32 bits.
inline constexpr npy_intp free_extent = -1;

// Number of elements of `array` (the product of its extents), computed here
// rather than through the NumPy API table: every call needs it.
inline npy_intp element_count(PyArrayObject* array) {
    npy_intp count = 1;
    for (int i = 0; i < PyArray_NDIM(array); ++i) count *= PyArray_DIM(array, i);
    return count;
}

// What an input used in place reads, when that memory is not the input's
// own: the array at the end of its chain of views that owns the memory, or
// the bytes object the memory lies in. Python code that runs during a call
// can resize or replace the owner's memory (ndarray.resize, __setstate__)
// without changing the view, so the owner is held for the call (a view in
// between may drop it) and its memory compared just before the kernel.
struct MemoryOwner {
    PyObject* object = nullptr;  // strong reference; null when the input owns its memory
    const void* data = nullptr;  // where the owner's memory starts, and its length
    npy_intp nbytes = 0;

    // Whether the owner still has the memory it had when it was taken.
    bool unchanged() const;
    // Drops the reference (on every path of a call).
    void release() { Py_CLEAR(object); }
};

// `obj` as a contiguous array of NumPy type `type_number` (NPY_DOUBLE or
// NPY_INT) whose rank-1 extent is `*extent`: -1 takes the array's length
// (a scalar counts as one), any other value must agree with it (an extent
// of 0 is counted as 1). Returns `obj` itself (borrowed) when it is used in
// place, a new array otherwise, or null with an exception set; `message`
// prefixes the texts of a length that disagrees.
//
// An input is used in place only when its memory is its own or its owner
// is known (`*owner` is then filled in when the owner is another object);
// memory that belongs to anything else (a ctypes object, a memoryview, an
// mmap, an array without an owner), which Python code could move or free
// without the array noticing, is copied.
//
// An array longer than `longest` is returned as it is, neither copied nor
// checked further: it is a defining array that the size check refuses
// whatever the size, so that an oversized view fails that check instead of
// being copied first.
//
// Index arrays (NPY_INT) whose values do not all lie in the 32-bit range
// are refused with the module's error before any narrowing, so that no
// value wraps into another.
PyArrayObject* convert_input(int type_number, npy_intp* extent, PyObject* obj, const char* message, npy_intp longest,
                             MemoryOwner* owner);

// A new hidden output of `*extent` elements of NumPy type `type_number`:
// allocated already zeroed (calloc-backed for large arrays) when `cleared`,
// otherwise without the clearing pass, for a kernel that writes every
// element. A negative extent fails with the array runtime's own error
// (`message` is the module's error when the runtime sets none).
PyArrayObject* make_output(int type_number, npy_intp* extent, bool cleared, const char* message);

// `obj` as a new contiguous array of NumPy type `type_number`, converted
// with the flags that the array runtime uses for inputs that are not arrays
// (Fortran order, casting forced); null with the conversion's exception on
// failure.
PyArrayObject* as_contiguous_array(PyObject* obj, int type_number);

// The array runtime's shape rules, with its texts. Each returns false with
// ValueError set when `array` does not fit.
// Rank 1: fills in an extent of -1 (free_extent) with the array's length.
bool fit_rank1_extent(PyArrayObject* array, npy_intp* extent, const char* message);
// Rank 0 (a scalar variable): exactly one element, of any rank.
bool fit_scalar(PyArrayObject* array);

}  // namespace gas_f::wrap
