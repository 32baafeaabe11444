// Feeds arbitrary bytes to the REX test backend's "CAT " reader and uses whatever opens:
// every slice is rendered (with a frame past its end), and the handle is deleted twice.
//
// Seeds (tests/fuzz/seeds/fuzz_rex/), made with the tests' independent builder:
//   B=tests/platform/rex/make_cat.py; S=tests/fuzz/seeds/fuzz_rex
//   echo '{"slices":[{"ppq":0,"samples":[[0.5,-0.25,1,0]]}]}' | /usr/bin/python3 $B > $S/mono.cat
//   echo '{"channels":2,"tempo":95000,"slices":[{"ppq":0,"samples":[[0.5,-1],[1,0.125]]},
//         {"ppq":7680,"samples":[[],[]]},{"ppq":15360,"samples":[[2],[-2]]}]}' | /usr/bin/python3 $B > $S/stereo.cat
#include "rex/REX.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace platform::rex;

namespace {

bool loaded()
{
    static const bool ok = setBackend(Backend::Test) && loadLibrary() == Status::Ok;
    return ok;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    check(loaded());
    int32_t handle = -1;
    const Status status = create(&handle, data, size);
    if (status != Status::Ok) {
        check(handle == 0);
        return 0;
    }
    Info info;
    check(getInfo(handle, &info) == Status::Ok);
    check(info.channels == 1 || info.channels == 2);
    // Every frame takes four bytes of the input per channel, so the renders below stay small.
    std::vector<float> left, right;
    float *const buffers[2] = {nullptr, nullptr};
    for (int32_t s = 0; s < info.sliceCount; ++s) {
        SliceInfo slice;
        check(getSliceInfo(handle, s, &slice) == Status::Ok);
        check(size_t(slice.sampleLength) * size_t(info.channels) * 4 <= size);
        left.assign(size_t(slice.sampleLength) + 1, 1.0f);
        right.assign(left.size(), 1.0f);
        float *const out[2] = {left.data(), info.channels == 2 ? right.data() : nullptr};
        check(renderSlice(handle, s, slice.sampleLength + 1, out) == Status::Ok);
        check(left.back() == 0.0f);
    }
    SliceInfo none;
    check(getSliceInfo(handle, info.sliceCount, &none) == Status::InvalidSlice);
    check(renderSlice(handle, 0, 1, buffers) != Status::Ok);
    check(deleteHandle(handle) == Status::Ok);
    check(deleteHandle(handle) == Status::InvalidHandle);
    return 0;
}
