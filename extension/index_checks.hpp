// Checks of index arrays that the size rules cannot express.
#pragma once

#include <cstdint>

namespace gas_f::rows {

// modified_jacobian: every offset of indptr must lie in 0..nd, or the
// kernel would be asked about entries that do not exist.
bool check_column_offsets(const char* routine, void* const* argv, const std::int32_t* sizes, char* message);

}  // namespace gas_f::rows
