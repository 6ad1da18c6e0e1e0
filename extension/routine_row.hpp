// What a routine's row is made of: its required arguments (float or rank-1
// array, with a bound), its size keywords, its returns, where Python reaches
// it and its kernel. Plain data without Python, so that the wrapper engine
// and the kernel tests read the same rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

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

// The object a routine is an attribute of: the module itself, or its
// interpolation table (reached as gas_f.interpolation.<name>).
enum class Placement : std::uint8_t { module, interpolation };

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

// What a kernel parameter points to: a double or int32 it reads (an input
// or a size), or a double it writes (an output).
enum class Parameter : std::uint8_t { reads_double, reads_int32, writes_double, other };

template <class P>
constexpr Parameter parameter_of() {
    if constexpr (std::is_same_v<P, const double*>) return Parameter::reads_double;
    else if constexpr (std::is_same_v<P, const std::int32_t*>) return Parameter::reads_int32;
    else if constexpr (std::is_same_v<P, double*>) return Parameter::writes_double;
    else return Parameter::other;
}

// A kernel: how to call it with the addresses of its arguments (inputs,
// outputs, sizes), its address for the routine's record, and its
// parameters.
struct Kernel {
    void (*call)(void* const* argv);
    void* (*address)();
    int arity;
    const Parameter* parameters;
};

template <class Pointer>
struct KernelSignature;

template <class... P>
struct KernelSignature<void (*)(P...)> {
    static constexpr int arity = sizeof...(P);
    static constexpr Parameter parameters[sizeof...(P) + 1] = {parameter_of<P>()..., Parameter::other};

    // Casts each argument address back to the parameter type.
    template <void (*F)(P...)>
    static void call(void* const* argv) {
        call_with<F>(argv, std::index_sequence_for<P...>{});
    }
    template <void (*F)(P...)>
    static void* address() {
        return reinterpret_cast<void*>(F);
    }

private:
    template <void (*F)(P...), std::size_t... I>
    static void call_with(void* const* argv, std::index_sequence<I...>) {
        F(static_cast<P>(argv[I])...);
    }
};

// The Kernel of the function F, e.g. kernel_of<&fi_>.
template <auto F>
inline constexpr Kernel kernel_of{&KernelSignature<decltype(F)>::template call<F>,
                                  &KernelSignature<decltype(F)>::template address<F>,
                                  KernelSignature<decltype(F)>::arity, KernelSignature<decltype(F)>::parameters};

inline constexpr std::size_t check_message_capacity = 160;

// An extra argument check run after all conversions and before the kernel,
// over the kernel's argument addresses (required arguments first, in row
// order) and the settled sizes. On failure it returns false with the
// reason in `message` (check_message_capacity bytes), which the wrapper
// raises as the module's error.
using ArgumentCheck = bool (*)(const char* routine, void* const* argv, const std::int32_t* sizes, char* message);

struct Row {
    const char* name;
    Placement placement;
    Arg args[max_args + 1];
    const char* sizes[max_sizes + 1];
    Arg returns[max_returns + 1];
    Outputs outputs;
    Kernel kernel;
    ArgumentCheck check = nullptr;

    constexpr int count_args() const { return count(args); }
    constexpr int count_returns() const { return count(returns); }
    constexpr int count_sizes() const {
        int n = 0;
        while (n < max_sizes && sizes[n] != nullptr) ++n;
        return n;
    }
    // Every argument, return and size is one parameter of the kernel, in
    // that order, of the type its kind is passed as.
    constexpr bool matches_kernel() const {
        if (count_args() + count_returns() + count_sizes() != kernel.arity) return false;
        int k = 0;
        for (int i = 0; i < count_args(); ++i) {
            const Parameter want = args[i].kind == Kind::array_i ? Parameter::reads_int32 : Parameter::reads_double;
            if (kernel.parameters[k++] != want) return false;
        }
        for (int r = 0; r < count_returns(); ++r) {
            if (returns[r].kind == Kind::array_i || kernel.parameters[k++] != Parameter::writes_double) return false;
        }
        for (int s = 0; s < count_sizes(); ++s) {
            if (kernel.parameters[k++] != Parameter::reads_int32) return false;
        }
        return true;
    }
    // Every size keyword has a required array bounded by it, whose length
    // gives the size's default.
    constexpr bool sizes_have_defining_arrays() const {
        for (int s = 0; s < count_sizes(); ++s) {
            bool found = false;
            for (int i = 0; i < count_args(); ++i) {
                found |= (args[i].kind == Kind::array_d || args[i].kind == Kind::array_i) && args[i].bound.size == s;
            }
            if (!found) return false;
        }
        return true;
    }

private:
    template <std::size_t N>
    static constexpr int count(const Arg (&list)[N]) {
        int n = 0;
        while (n < static_cast<int>(N) - 1 && list[n].name != nullptr) ++n;
        return n;
    }
};

// Whether text a sorts before text b (byte order).
constexpr bool sorts_before(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
}

}  // namespace gas_f::wrap
