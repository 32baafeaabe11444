// Our stand-in for the REX shared library: it opens ReCycle documents from their bytes and
// renders their slices. The audio-file model opens 'REX2' files through it and its REX2
// loader renders their slices.
//
// Usage: choose a backend (setBackend(), before loading), loadLibrary() once per client
// (reference counted; the application at start-up, a tool before it opens files), then
// create() a handle from a whole file's bytes, read getInfo() and getSliceInfo(), render
// slices with renderSlice(), and deleteHandle() when done. unloadLibrary() balances each
// successful loadLibrary(); the last one deletes every handle still open.
//
// Backends:
// - Backend::Unavailable, the default: there is no decoder for real REX2 files here, so
//   loading answers Status::Unavailable and nothing is ever loaded (no dlopen). The model
//   then refuses REX2 files as a library failure.
// - Backend::Test: reads our own "CAT " test container (layout below), so that REX2 reading
//   can be tested end to end.
//
// Handles are positive int32_t keys into one table, never pointers; 0 is never a handle.
// A stale or unknown handle answers Status::InvalidHandle, and deleting it is harmless.
//
// Threads: every function may be called from any thread. One mutex guards the backend
// choice, the load count and the handle table; it is never held while a file is decoded or
// a slice is rendered. Documents are immutable once created, so renders of the same handle
// may run at once. A handle deleted while another thread renders it stays alive until that
// render returns (its memory is then freed on the rendering thread). Nothing here is
// real-time safe: the table lock is taken on every call, so keep these calls off the audio
// render thread.
//
// Errors: every call answers a Status; no exception leaves the library.
//
// The "CAT " test container, every field a big-endian 32-bit integer unless said otherwise:
//
//   offset  field
//   0       magic "CAT " (4 bytes)
//   4       version: 1 (another value answers Status::UnsupportedVersion)
//   8       channels: 1 or 2
//   12      sample rate in Hz: > 0
//   16      tempo in thousandths of a beat per minute: reported as stored, any value
//   20      original (recorded) tempo, likewise
//   24      length in PPQ units (15360 make a quarter note): >= 0
//   28      time signature numerator: > 0
//   32      time signature denominator: > 0
//   36      bit depth of the source: 1..32
//   40      slice count: >= 0
//   44      the slices, one after another, each:
//             PPQ position (>= 0), frame count (>= 0),
//             then frame count x channels big-endian IEEE float32 samples, interleaved
//
// The file ends with the last slice's samples. Any field out of range, a count that runs
// past the end, or bytes after the last slice answer Status::FileCorrupt. The tempo fields
// are passed through unjudged: the model owns their meaning and refuses a tempo <= 0.
// Files above kMaxFileBytes are refused before reading (Status::FileTooLarge), which also
// bounds what a document holds in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::rex {

// 1 and 106 are the codes the model tests for; every other code is a library failure to it.
enum class Status : int32_t {
    Ok = 1,
    NotLoaded = 100,          // loadLibrary() has not succeeded, or every load was undone
    Unavailable = 101,        // the chosen backend cannot read REX documents
    InvalidHandle = 102,      // 0, never created, deleted, or dropped by the last unload
    InvalidArgument = 103,    // a null pointer or a negative frame count
    InvalidSlice = 104,       // a slice index outside 0 .. slice count - 1
    UnsupportedVersion = 105, // a "CAT " container of a version this backend does not read
    FileCorrupt = 106,        // damaged input: truncated, counts past the end, fields out of range
    FileTooLarge = 107,       // more than kMaxFileBytes
    OutOfMemory = 108,
};

// Short English name of a status, for logs and test output.
const char *statusText(Status status);

enum class Backend { Unavailable, Test };

// "unavailable" or "test".
const char *backendName(Backend backend);
// The backend of that name (as backendName() spells it), or none.
std::optional<Backend> backendNamed(std::string_view name);

// The backend that the next loadLibrary() uses. Changing it while the library is loaded is
// refused (false), so open handles never change meaning.
bool setBackend(Backend backend);
Backend backend();

// Ok and one more load reference, or Unavailable (nothing loaded) under Backend::Unavailable.
Status loadLibrary();
// Gives back one load reference; without one it does nothing. The last one deletes every
// open handle.
void unloadLibrary();
bool isLoaded();

constexpr size_t kMaxFileBytes = size_t(256) << 20;

// What the library reports of a document: nine 32-bit values, in this order.
struct Info {
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t sliceCount = 0;
    int32_t tempo = 0;         // thousandths of a beat per minute
    int32_t originalTempo = 0; // the tempo it was recorded at, likewise
    int32_t ppqLength = 0;     // 15360 units make a quarter note
    int32_t timeSignatureNumerator = 0;
    int32_t timeSignatureDenominator = 0;
    int32_t bitDepth = 0;
};
static_assert(sizeof(Info) == 36, "the information record is nine 32-bit values");

struct SliceInfo {
    int32_t ppqPosition = 0;
    int32_t sampleLength = 0; // frames
};
static_assert(sizeof(SliceInfo) == 8, "the slice record is two 32-bit values");

// Opens a document from a whole file's bytes (copied; the caller keeps its buffer). On Ok,
// *handle is the new handle; on any other status *handle is 0. FileCorrupt for damaged
// input, FileTooLarge above kMaxFileBytes, NotLoaded without a load, InvalidArgument for a
// null handle pointer or null bytes with a non-zero size.
Status create(int32_t *handle, const void *bytes, size_t size);

// Fill *info or *slice; on failure they are left as they were.
Status getInfo(int32_t handle, Info *info);
Status getSliceInfo(int32_t handle, int32_t slice, SliceInfo *info);

// Renders slice `slice` into buffers[0] (and buffers[1] for a two-channel document; it may
// be null for a mono one), `frames` floats each: the slice's frames, then silence past its
// end when frames exceeds its length. InvalidArgument for a negative count or a missing
// buffer.
Status renderSlice(int32_t handle, int32_t slice, int32_t frames, float *const buffers[2]);

// Ok, or InvalidHandle for a handle that is not open (nothing happens then).
Status deleteHandle(int32_t handle);

// How many handles are open: for tests and diagnostics.
size_t openHandleCount();

} // namespace platform::rex
