/*
 * Owns heap copies of strings behind an argv-style pointer array: push fills it, finish closes it
 * with null, and hand_out lends it while this object keeps ownership.
 */
#include "util/raw_string_vec.h"

#include <cassert>
#include <cstring>
#include <string>

namespace norrow {

Error nul_byte_error(size_t position) {
    return Error::msg("nul byte found in provided data at position: " + std::to_string(position));
}

Result<std::string> c_string_copy(std::string_view bytes) {
    if (auto nul = bytes.find('\0'); nul != std::string_view::npos)
        return fail(nul_byte_error(nul));
    return std::string(bytes);
}

RawStringVec& RawStringVec::operator=(RawStringVec&& other) noexcept {
    if (this != &other) {
        release();
        entries_ = std::move(other.entries_);
        // Both lists must not hold the same pointers, or each would free them.
        other.entries_.clear();
    }
    return *this;
}

Status RawStringVec::push(std::string_view bytes) {
    if (auto nul = bytes.find('\0'); nul != std::string_view::npos)
        return fail(nul_byte_error(nul));
    entries_.reserve(entries_.size() + 1);  // so that the push below cannot strand the copy
    char* copy = new char[bytes.size() + 1];
    std::memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = '\0';
    entries_.push_back(copy);
    return {};
}

// Call it after the last push, because readers of the array stop at the first null.
void RawStringVec::finish() {
    if (!finished()) entries_.push_back(nullptr);
}

char* const* RawStringVec::hand_out() const {
    assert(finished());
    return entries_.data();
}

void RawStringVec::release() {
    // The finishing null needs no special case, as delete[] on null does nothing.
    for (char* entry : entries_) delete[] entry;
    entries_.clear();
}

}  // namespace norrow
