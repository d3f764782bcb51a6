// Reading and writing a child's pipes: one system call on the caller's buffer, no runtime.

#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "ffi/export_frame.h"
#include "ffi/handles.h"
#include "norrow_sandbox.h"

using namespace norrow;
using namespace norrow::ffi;

namespace {

// The most one read or write moves.
constexpr uint64_t kMaxTransfer = 0x7fffffff;

// Null is accepted for a zero-length transfer, which touches no bytes.
Status check_buffer(const void* buffer, uint64_t buffer_len) {
    if (buffer_len != 0 && buffer == nullptr) {
        return fail("`buffer` must not be null when `buffer_len` is nonzero");
    }
    return {};
}

// A request of 3000000000 bytes is cut to 2147483647, and the caller sees the smaller count and
// asks again for the rest. The minimum is taken in 64 bits, before the conversion to size_t.
size_t transfer_size(uint64_t buffer_len) {
    return static_cast<size_t>(std::min(buffer_len, kMaxTransfer));
}

}  // namespace

extern "C" {

// A count of 0 for a nonzero `buffer_len` means the pipe has reached its end; a count shorter than
// asked for is normal, as a pipe hands over what it holds.
bool norrow_sandbox_pipe_reader_read(PipeReader* reader, uint8_t* buffer, uint64_t buffer_len,
                                     uint64_t* out_read) noexcept {
    return run_export([&]() -> Status {
        if (reader == nullptr) return fail(null_argument("reader"));
        if (Status checked = check_buffer(buffer, buffer_len); !checked) return checked;
        ssize_t n = ::read(reader->fd.get(), buffer, transfer_size(buffer_len));
        if (n < 0) return fail(Error::last_os().context("reading child output pipe"));
        if (out_read == nullptr) return fail(null_argument("out_read"));
        *out_read = static_cast<uint64_t>(n);
        return {};
    });
}

// One write may take part of the buffer, so the caller advances by `out_written` and calls again:
// with 10 bytes offered and 6 taken, the last 4 are still to send.
bool norrow_sandbox_pipe_writer_write(PipeWriter* writer, const uint8_t* buffer,
                                      uint64_t buffer_len, uint64_t* out_written) noexcept {
    return run_export([&]() -> Status {
        if (writer == nullptr) return fail(null_argument("writer"));
        if (Status checked = check_buffer(buffer, buffer_len); !checked) return checked;
        ssize_t n = ::write(writer->fd.get(), buffer, transfer_size(buffer_len));
        if (n < 0) return fail(Error::last_os().context("writing child input pipe"));
        if (out_written == nullptr) return fail(null_argument("out_written"));
        *out_written = static_cast<uint64_t>(n);
        return {};
    });
}

// Writes go straight to the descriptor with no buffer held here, so there is nothing to push out
// and just the handle is checked.
bool norrow_sandbox_pipe_writer_flush(PipeWriter* writer) noexcept {
    return run_export([&]() -> Status {
        if (writer == nullptr) return fail(null_argument("writer"));
        return {};
    });
}

// Both pipe handles are one record, so one routine frees either; it is exported under two names.
void norrow_sandbox_pipe_reader_free(PipeReader* reader) noexcept { delete reader; }

void norrow_sandbox_pipe_writer_free(PipeWriter* writer) noexcept
    __attribute__((alias("norrow_sandbox_pipe_reader_free")));

}  // extern "C"
