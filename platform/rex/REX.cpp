/*
 * Maps integer handles to shared, immutable documents in one process-wide table, which a single
 * mutex guards together with the backend choice and the load count. A backend is chosen while
 * nothing is loaded, then loadLibrary() must succeed before create() can add documents. Queries
 * and renders copy the shared pointer under the lock and read the document after releasing it, so
 * a handle deleted meanwhile can't pull the samples away. The last unloadLibrary() drops every
 * handle still open.
 */
#include "REX.h"

#include "CatReader.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

namespace platform::rex {

namespace {

using Table = std::unordered_map<int32_t, std::shared_ptr<const Document>>;

// The mutex guards all the other fields. Handles start at 1, which leaves 0 for create() to store
// when it fails.
struct Library {
    std::mutex mutex;
    Backend backend = Backend::Unavailable;
    int loads = 0;
    Table handles;
    int32_t nextHandle = 1;
};

Library &library()
{
    // Built on the first call; the language makes that initialisation safe when several threads
    // arrive together.
    static Library lib;
    return lib;
}

// The document behind a handle, kept alive for the caller even if the handle is deleted
// meanwhile; null for an unknown handle.
std::shared_ptr<const Document> documentFor(int32_t handle)
{
    Library &lib = library();
    std::lock_guard lock(lib.mutex);
    const auto it = lib.handles.find(handle);
    // The returned copy is made before the lock is released, so the document has a second owner
    // before another thread can erase the entry.
    return it == lib.handles.end() ? nullptr : it->second;
}

bool hasSlice(const Document &doc, int32_t slice)
{
    return slice >= 0 && size_t(slice) < doc.slices.size();
}

// A free positive key; expects the lock held. Keys are not reused until the counter wraps,
// so a stale handle rarely names someone else's document.
int32_t freeHandleLocked(Library &lib)
{
    // Steps past keys still in use, wrapping from the largest int32_t to 1 so that 0 and negatives
    // are never given out. If 5 and 6 are taken and the counter is at 5, the answer is 7 and the
    // counter moves on to 8.
    while (lib.handles.contains(lib.nextHandle))
        lib.nextHandle = lib.nextHandle == std::numeric_limits<int32_t>::max() ? 1 : lib.nextHandle + 1;
    const int32_t handle = lib.nextHandle;
    lib.nextHandle = handle == std::numeric_limits<int32_t>::max() ? 1 : handle + 1;
    return handle;
}

struct StatusName {
    Status status;
    const char *text;
};

constexpr std::array kStatusNames{
    StatusName{Status::Ok, "ok"},
    StatusName{Status::NotLoaded, "library not loaded"},
    StatusName{Status::Unavailable, "no REX decoder available"},
    StatusName{Status::InvalidHandle, "invalid handle"},
    StatusName{Status::InvalidArgument, "invalid argument"},
    StatusName{Status::InvalidSlice, "invalid slice"},
    StatusName{Status::UnsupportedVersion, "unsupported container version"},
    StatusName{Status::FileCorrupt, "file corrupt"},
    StatusName{Status::FileTooLarge, "file too large"},
    StatusName{Status::OutOfMemory, "out of memory"},
};

constexpr std::array<std::pair<Backend, const char *>, 2> kBackendNames{{
    {Backend::Unavailable, "unavailable"},
    {Backend::Test, "test"},
}};

} // namespace

const char *statusText(Status status)
{
    for (const StatusName &row : kStatusNames)
        if (row.status == status)
            return row.text;
    // Reached only by a value without a row in the table, so a new Status needs its row there as
    // well.
    return "unknown status";
}

const char *backendName(Backend which)
{
    for (const auto &[b, name] : kBackendNames)
        if (b == which)
            return name;
    return "";
}

std::optional<Backend> backendNamed(std::string_view name)
{
    for (const auto &[b, text] : kBackendNames)
        if (name == text)
            return b;
    return std::nullopt;
}

bool setBackend(Backend which)
{
    Library &lib = library();
    std::lock_guard lock(lib.mutex);
    // The backend can't change while a load is outstanding, so open handles never outlive the
    // choice they were made under.
    if (lib.loads > 0)
        return false;
    lib.backend = which;
    return true;
}

Backend backend()
{
    Library &lib = library();
    std::lock_guard lock(lib.mutex);
    return lib.backend;
}

Status loadLibrary()
{
    Library &lib = library();
    std::lock_guard lock(lib.mutex);
    if (lib.backend == Backend::Unavailable)
        return Status::Unavailable;
    // Loads are counted: after two loads, the first unload leaves all handles open and the second
    // drops them.
    ++lib.loads;
    return Status::Ok;
}

void unloadLibrary()
{
    Library &lib = library();
    // Declared before the locked block so that it is destroyed after the mutex is released;
    // freeing large documents then doesn't hold up other threads.
    Table dropped;
    {
        std::lock_guard lock(lib.mutex);
        if (lib.loads == 0)
            return;
        // The swap leaves the table empty but nextHandle as it was, so handles from before the
        // unload don't at once name new documents after a reload.
        if (--lib.loads == 0)
            dropped.swap(lib.handles);
    }
    // The documents are freed here, outside the lock.
}

bool isLoaded()
{
    Library &lib = library();
    std::lock_guard lock(lib.mutex);
    return lib.loads > 0;
}

Status create(int32_t *handle, const void *bytes, size_t size)
{
    if (!handle)
        return Status::InvalidArgument;
    *handle = 0;
    // Null with size 0 passes here and, once the library is loaded, is answered by the reader as
    // FileCorrupt.
    if (!bytes && size > 0)
        return Status::InvalidArgument;
    // This early test only spares a useless decode. The lock is released again before it returns,
    // so the test that counts is the one made under the lock below.
    if (!isLoaded())
        return Status::NotLoaded;
    // Only the test backend ever loads, so a loaded library reads "CAT " containers.
    // Decoding runs outside the lock; the library may be unloaded meanwhile (checked below).
    std::shared_ptr<const Document> doc;
    const Status status = readCatDocument(static_cast<const unsigned char *>(bytes), size, &doc);
    if (status != Status::Ok)
        return status;
    Library &lib = library();
    std::lock_guard lock(lib.mutex);
    if (lib.loads == 0)
        return Status::NotLoaded;
    // Inserting may allocate. The caller's handle is written only after the insertion, so on
    // failure it keeps the 0 set above and the key is merely skipped.
    try {
        const int32_t key = freeHandleLocked(lib);
        lib.handles.emplace(key, std::move(doc));
        *handle = key;
    } catch (const std::bad_alloc &) {
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

Status getInfo(int32_t handle, Info *info)
{
    if (!info)
        return Status::InvalidArgument;
    const auto doc = documentFor(handle);
    if (!doc)
        return Status::InvalidHandle;
    *info = doc->info;
    return Status::Ok;
}

Status getSliceInfo(int32_t handle, int32_t slice, SliceInfo *info)
{
    if (!info)
        return Status::InvalidArgument;
    const auto doc = documentFor(handle);
    if (!doc)
        return Status::InvalidHandle;
    if (!hasSlice(*doc, slice))
        return Status::InvalidSlice;
    *info = doc->slices[size_t(slice)];
    return Status::Ok;
}

Status renderSlice(int32_t handle, int32_t slice, int32_t frames, float *const buffers[2])
{
    const auto doc = documentFor(handle);
    if (!doc)
        return Status::InvalidHandle;
    if (!hasSlice(*doc, slice))
        return Status::InvalidSlice;
    const size_t channels = size_t(doc->info.channels);
    // The second buffer is looked at only for stereo; a mono document ignores it, so it may be
    // null.
    if (frames < 0 || !buffers || !buffers[0] || (channels == 2 && !buffers[1]))
        return Status::InvalidArgument;
    const size_t length = size_t(doc->slices[size_t(slice)].sampleLength);
    // A request may be shorter or longer than the slice: 150 frames of a 100-frame slice give 100
    // frames of sound and 50 of silence, while 60 give just the first 60.
    const size_t rendered = std::min(size_t(frames), length);
    const float *src = doc->samples.data() + doc->sliceOffsets[size_t(slice)];
    for (size_t c = 0; c < channels; ++c) {
        float *dst = buffers[c];
        // Splits interleaved samples into one buffer per channel: in stereo, frame 3 of channel 1
        // comes from src[7].
        for (size_t f = 0; f < rendered; ++f)
            dst[f] = src[f * channels + c];
        std::fill(dst + rendered, dst + size_t(frames), 0.0f);
    }
    return Status::Ok;
}

Status deleteHandle(int32_t handle)
{
    Library &lib = library();
    std::shared_ptr<const Document> doc;
    {
        std::lock_guard lock(lib.mutex);
        const auto it = lib.handles.find(handle);
        if (it == lib.handles.end())
            return Status::InvalidHandle;
        // Moved out first, so that erase() destroys an empty pointer under the lock and the
        // document itself outlasts the block.
        doc = std::move(it->second);
        lib.handles.erase(it);
    }
    // Freed here, outside the lock (or later by a render still holding it).
    return Status::Ok;
}

size_t openHandleCount()
{
    Library &lib = library();
    std::lock_guard lock(lib.mutex);
    // Counts table entries; a document that a render still holds after its handle was deleted is
    // not included.
    return lib.handles.size();
}

} // namespace platform::rex
