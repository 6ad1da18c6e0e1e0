#include "index_checks.hpp"

#include <cstdio>

#include "routine_row.hpp"

namespace gas_f::rows {

bool check_column_offsets(const char* routine, void* const* argv, const std::int32_t* sizes, char* message) {
    // Argument order: dt, dat, ind, indptr; sizes nd, nc.
    const std::int32_t* indptr = static_cast<const std::int32_t*>(argv[3]);
    const std::int32_t nd = sizes[0];
    const std::int64_t offsets = static_cast<std::int64_t>(sizes[1]) + 1;
    for (std::int64_t j = 0; j < offsets; ++j) {
        if (indptr[j] < 0 || indptr[j] > nd) {
            std::snprintf(message, wrap::check_message_capacity,
                          "offsets in indptr must lie in 0..nd: %s:indptr[%lld]=%d, nd=%d", routine,
                          static_cast<long long>(j), static_cast<int>(indptr[j]), static_cast<int>(nd));
            return false;
        }
    }
    return true;
}

}  // namespace gas_f::rows
