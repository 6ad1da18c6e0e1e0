// Appends text into a caller-owned, fixed-size character buffer. Overflow is
// remembered instead of truncating silently, so the module can refuse to
// start rather than show a clipped docstring or message.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace gas_f {

class TextBuffer {
public:
    TextBuffer(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {
        if (capacity_ > 0) buffer_[0] = '\0';
        else ok_ = false;
    }

    TextBuffer& operator<<(const char* text) {
        const std::size_t n = std::strlen(text);
        if (!ok_ || length_ + n + 1 > capacity_) {
            ok_ = false;
            return *this;
        }
        std::memcpy(buffer_ + length_, text, n + 1);
        length_ += n;
        return *this;
    }

    TextBuffer& operator<<(long value) {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%ld", value);
        return *this << static_cast<const char*>(digits);
    }

    bool ok() const { return ok_; }
    const char* c_str() const { return buffer_; }

private:
    char* buffer_;
    std::size_t capacity_;
    std::size_t length_ = 0;
    bool ok_ = true;
};

}  // namespace gas_f
