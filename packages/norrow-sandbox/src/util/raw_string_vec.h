#pragma once
// NUL-terminated byte strings laid out as the operating system's argument vectors: an array of
// pointers which, once finished, ends with a null pointer. Built before a fork so that the child
// only reads memory that already exists.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace norrow {

// The conversion error of a byte string that cannot become a C string.
Error nul_byte_error(size_t position);

// A NUL-terminated copy of `bytes` (std::string keeps the terminator); fails on an inner NUL byte.
Result<std::string> c_string_copy(std::string_view bytes);

class RawStringVec {
  public:
    RawStringVec() = default;
    explicit RawStringVec(size_t capacity) { entries_.reserve(capacity); }
    RawStringVec(RawStringVec&& other) noexcept : entries_(std::move(other.entries_)) {
        other.entries_.clear();
    }
    RawStringVec& operator=(RawStringVec&& other) noexcept;
    RawStringVec(const RawStringVec&) = delete;
    RawStringVec& operator=(const RawStringVec&) = delete;
    ~RawStringVec() { release(); }

    // Appends a copy plus a terminating NUL; on an inner NUL byte the list stays unchanged.
    Status push(std::string_view bytes);
    // Appends the null entry unless the list already ends with one.
    void finish();
    bool finished() const { return !entries_.empty() && entries_.back() == nullptr; }
    // The array for a consumer that never gives it back (the forked child); only on a finished
    // list.
    char* const* hand_out() const;

    size_t size() const { return entries_.size(); }
    // Entry i, or null for the finishing entry.
    const char* operator[](size_t i) const { return entries_[i]; }

  private:
    void release();
    std::vector<char*> entries_;
};

// Shorthand for the push operation, in the system's words.
inline Status raw_string_vec_push(RawStringVec& vec, std::string_view bytes) {
    return vec.push(bytes);
}

}  // namespace norrow
