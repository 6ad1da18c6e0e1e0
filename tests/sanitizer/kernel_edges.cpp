// Calls the kernel of every routine row on every size edge with heap
// buffers of exactly the length each argument needs, so that a build with
// AddressSanitizer reports any read or write outside an argument, and
// UndefinedBehaviorSanitizer any signed overflow or other undefined
// operation in the index arithmetic. No Python is involved: this links the
// kernel sources directly and reads the rows, so a routine added to them is
// exercised here without further change.
//
// Besides memory safety it checks what the kernels promise for degenerate
// sizes: every output element that must be written is written (outputs are
// pre-filled with a marker; a row whose outputs are cleared first must
// write them only when every size is at least one), and nothing is
// touched outside the arguments.
// Exit status 0 means no finding; the sanitizers abort on their own.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../../extension/routine_rows.hpp"

namespace {

using std::int32_t;

constexpr int32_t int_min = std::numeric_limits<int32_t>::min();
constexpr int32_t int_max = std::numeric_limits<int32_t>::max();

// A marker that no kernel computes from the inputs below.
const double marker = -123456.75;

using gas_f::wrap::Arg;
using gas_f::wrap::Bound;
using gas_f::wrap::Kind;
using gas_f::wrap::Row;

int failures = 0;
long calls = 0;

void fail(const std::string& what) {
    std::fprintf(stderr, "kernel_edges: %s\n", what.c_str());
    ++failures;
}

// A malloc'ed array of exactly `count` elements (a zero-size allocation for
// count <= 0, so any access at all is out of bounds).
template <class T>
class Buffer {
public:
    explicit Buffer(long count) : count_(count > 0 ? count : 0) {
        data_ = static_cast<T*>(std::malloc(sizeof(T) * static_cast<std::size_t>(count_)));
        if (data_ == nullptr && count_ > 0) std::abort();
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { std::free(data_); }
    T* data() { return data_; }
    long size() const { return count_; }
    T& operator[](long i) { return data_[i]; }

private:
    long count_;
    T* data_;
};

using Doubles = Buffer<double>;
using Ints = Buffer<int32_t>;

// Input values. `pattern` selects a family: ordinary positive values,
// zeros, negatives, NaN and infinities, so that every arithmetic path runs.
void fill_values(Doubles& b, int pattern, double base) {
    for (long i = 0; i < b.size(); ++i) {
        const double k = static_cast<double>(i);
        switch (pattern) {
            case 0: b[i] = base + 0.5 * k; break;
            case 1: b[i] = 0.0; break;
            case 2: b[i] = (i % 2 ? -1.0 : 1.0) * (base + k); break;
            case 3: b[i] = i % 3 == 0 ? std::numeric_limits<double>::quiet_NaN()
                                      : (i % 3 == 1 ? std::numeric_limits<double>::infinity() : -0.0); break;
            default: b[i] = std::ldexp(1.0, static_cast<int>(i % 7) * 150 - 500); break;
        }
    }
}

// Radii: increasing (pattern 0) or any of the other families.
void fill_radii(Doubles& b, int pattern, double offset) {
    if (pattern == 0) {
        for (long i = 0; i < b.size(); ++i) b[i] = 1.0 + offset + static_cast<double>(i);
    } else {
        fill_values(b, pattern, 1.0 + offset);
    }
}

void fill_marker(Doubles& b) {
    for (long i = 0; i < b.size(); ++i) b[i] = marker;
}

// Every element of `b` must have been written.
void expect_written(Doubles& b, const char* kernel, const char* name, const std::string& sizes) {
    for (long i = 0; i < b.size(); ++i) {
        if (std::memcmp(&b[i], &marker, sizeof(double)) == 0) {
            fail(std::string(kernel) + ": " + name + "[" + std::to_string(i) + "] not written for " + sizes);
            return;
        }
    }
}

// Cell count k as a buffer length.
long cells(int32_t n) { return n > 0 ? n : 0; }

constexpr int patterns = 5;

// Sizes handed to the kernels of one size: every small edge, odd and even
// counts for the two-lane loops, and the most negative sizes (nothing may
// be touched).
const int32_t sizes[] = {int_min, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17};

// Kernels of two sizes (entries and columns of a compressed column layout):
// every small shape and the most negative sizes.
const int32_t entry_counts[] = {int_min, -1, 0, 1, 2, 3, 4, 7};
const int32_t column_counts[] = {int_min, -1, 0, 1, 2, 3, 5};

// Offsets and indices of every kind: in range, negative, beyond the entry
// count, decreasing, and the 32-bit extremes. A kernel must clip each
// column to the stored entries.
const int32_t offsets[] = {int_min, int_min + 1, -7, -1, 0, 1, 2, 3, 4, 8, int_max - 1, int_max};
const int32_t row_indices[] = {int_min, -1, 0, 1, 2, int_max};
constexpr int noffsets = sizeof(offsets) / sizeof(offsets[0]);
constexpr int nrow_indices = sizeof(row_indices) / sizeof(row_indices[0]);

// Buffer length of an array with `bound` for the given sizes: the bound's
// count, or zero where that is negative.
long length_of(const Bound& bound, const int32_t* n) {
    if (bound.size < 0) return bound.fixed;
    const long count = static_cast<long>(n[bound.size]) + (bound.plus_one ? 1 : 0);
    return count > 0 ? count : 0;
}

// Grid positions get increasing values in the first family, so that the
// interpolations between them run on an ordinary grid.
bool is_position(const char* name) {
    return std::strcmp(name, "r") == 0 || std::strcmp(name, "ri") == 0 || std::strcmp(name, "x") == 0 ||
           std::strcmp(name, "xi") == 0;
}

bool has_index_arrays(const Row& row) {
    for (int i = 0; i < row.count_args(); ++i) {
        if (row.args[i].kind == Kind::array_i) return true;
    }
    return false;
}

// Index arrays: one bounded by a size plus one holds the column offsets
// into the entries counted by the first size, any other holds row indices.
// Variant 0 has ascending valid offsets, variant 1 decreasing ones, the
// next noffsets one bad offset each in a valid list, the rest mixes.
void fill_indices(Ints& b, const Arg& arg, int variant, const int32_t* n) {
    for (long j = 0; j < b.size(); ++j) {
        if (!arg.bound.plus_one) {
            b[j] = row_indices[(j + variant) % nrow_indices];
        } else if (variant == 0) {
            b[j] = static_cast<int32_t>(std::min<long>(j, cells(n[0])));
        } else if (variant == 1) {
            b[j] = static_cast<int32_t>(b.size() - 1 - j);
        } else if (variant < 2 + noffsets) {
            const long bad = (variant - 2) % b.size();
            b[j] = j == bad ? offsets[variant - 2] : static_cast<int32_t>(std::min<long>(j, cells(n[0])));
        } else {
            b[j] = offsets[(j * 5 + variant) % noffsets];
        }
    }
}

std::string describe(const Row& row, const int32_t* n) {
    std::string text;
    for (int s = 0; s < row.count_sizes(); ++s) {
        text += std::string(s ? ", " : "") + row.sizes[s] + "=" + std::to_string(n[s]);
    }
    return text;
}

// One call of the row's kernel with arguments of exactly their lengths:
// inputs filled from the value family `variant`, outputs with the marker.
void run_case(const Row& row, const int32_t* n, int variant) {
    const int nargs = row.count_args(), nreturns = row.count_returns(), nsizes = row.count_sizes();
    std::vector<std::unique_ptr<Doubles>> doubles;
    std::vector<std::unique_ptr<Ints>> ints;
    double reals[gas_f::wrap::max_args] = {};
    int32_t size_values[gas_f::wrap::max_sizes] = {};
    void* argv[gas_f::wrap::max_args + gas_f::wrap::max_returns + gas_f::wrap::max_sizes];
    int k = 0;
    for (int i = 0; i < nargs; ++i) {
        const Arg& arg = row.args[i];
        if (arg.kind == Kind::real) {
            reals[i] = variant % 3 == 1 ? 0.0 : 1.5 * (i + 1);
            argv[k++] = &reals[i];
        } else if (arg.kind == Kind::array_i) {
            ints.push_back(std::make_unique<Ints>(length_of(arg.bound, n)));
            fill_indices(*ints.back(), arg, variant, n);
            argv[k++] = ints.back()->data();
        } else {
            doubles.push_back(std::make_unique<Doubles>(length_of(arg.bound, n)));
            if (is_position(arg.name)) fill_radii(*doubles.back(), variant % patterns, arg.bound.plus_one ? 0.0 : 0.5);
            else fill_values(*doubles.back(), (variant + i) % patterns, 1.5 + i);
            argv[k++] = doubles.back()->data();
        }
    }
    const std::size_t first_output = doubles.size();
    for (int r = 0; r < nreturns; ++r) {
        const Arg& output = row.returns[r];
        doubles.push_back(std::make_unique<Doubles>(output.kind == Kind::real ? 1 : length_of(output.bound, n)));
        fill_marker(*doubles.back());
        argv[k++] = doubles.back()->data();
    }
    for (int s = 0; s < nsizes; ++s) {
        size_values[s] = n[s];
        argv[k++] = &size_values[s];
    }
    row.kernel.call(argv);
    ++calls;

    bool must_write = row.outputs == gas_f::wrap::Outputs::written_by_kernel;
    if (!must_write) {
        must_write = true;
        for (int s = 0; s < nsizes; ++s) must_write &= n[s] >= 1;
    }
    if (!must_write) return;
    for (int r = 0; r < nreturns; ++r) {
        expect_written(*doubles[first_output + r], row.name, row.returns[r].name, describe(row, n));
    }
}

// Every size edge with every value family; rows with index arrays take
// every offset variant instead.
void run_row(const Row& row) {
    const int variants = has_index_arrays(row) ? 2 + 2 * noffsets : patterns;
    const long before = calls;
    if (row.count_sizes() == 1) {
        for (int32_t n : sizes)
            for (int variant = 0; variant < variants; ++variant) run_case(row, &n, variant);
    } else {
        for (int32_t nd : entry_counts)
            for (int32_t nc : column_counts)
                for (int variant = 0; variant < variants; ++variant) {
                    const int32_t n[] = {nd, nc};
                    run_case(row, n, variant);
                }
    }
    if (calls == before) fail(std::string(row.name) + ": no call");
}

static_assert(gas_f::wrap::max_sizes == 2, "run_row covers rows of one and of two sizes");

}  // namespace

int main() {
    for (const Row& row : gas_f::rows::all) run_row(row);
    std::printf("kernel_edges: %d routines, %ld kernel calls, %d findings\n", gas_f::rows::count, calls, failures);
    return failures == 0 ? 0 : 1;
}
