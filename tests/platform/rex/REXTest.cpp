/*
 * Drives the handle API on documents from CatBuilder: create turns bytes into a handle, getInfo
 * and getSliceInfo read back the header and slice records, renderSlice fills caller-owned float
 * buffers, and deleteHandle closes it. Backend choice, load count and open handles outlive a
 * single test, so the fixture selects and loads the test backend before each of its tests and
 * unwinds both afterwards. Rendered samples are compared with CatBuilder::sample for exact
 * equality, and damaged input is matched to one precise status.
 */
#include "rex/REX.h"

#include "CatBuilder.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

using namespace platform::rex;

namespace platform::rex {
// Found by GoogleTest through the argument's namespace.
void PrintTo(Status s, std::ostream *os)
{
    *os << int(s) << " (" << statusText(s) << ")";
}
} // namespace platform::rex

namespace {

// Fills buffers before a render so that stray writes show. The signal stays below 1 in magnitude
// for these few slices and silence is 0, so neither can be mistaken for it.
constexpr float kUntouched = 12345.0f;

Status createFrom(const QByteArray &bytes, int32_t *handle)
{
    // constData() is never null, even for an empty array, so an empty document is judged by its
    // content and not as a null argument.
    return create(handle, bytes.constData(), size_t(bytes.size()));
}

// A stereo document of three slices, one of them empty, with every header field off its
// default so that a swapped field shows.
CatBuilder::Spec stereoSpec()
{
    CatBuilder::Spec spec;
    spec.slices = {{0, 300}, {7680, 0}, {30720, 129}};
    return spec;
}

// The test backend, loaded once for each test; the last unload drops what a test left open.
class REXTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The backend must be chosen before loading, as setBackend refuses while a load is held. A
        // fatal failure here skips the test body.
        ASSERT_TRUE(setBackend(Backend::Test));
        ASSERT_EQ(loadLibrary(), Status::Ok);
    }
    void TearDown() override
    {
        // Loads are counted and a test may stop early with extra ones held, so one unload might
        // not be enough; a test that unloaded everything itself skips the loop.
        while (isLoaded())
            unloadLibrary();
        EXPECT_EQ(openHandleCount(), 0u);
        // Possible only once nothing is loaded. It puts back the backend that
        // RefusesToLoadAndToOpen expects to find on entry.
        setBackend(Backend::Unavailable);
    }
};

} // namespace

TEST(REXUnavailableTest, RefusesToLoadAndToOpen)
{
    EXPECT_EQ(backend(), Backend::Unavailable) << "the default backend";
    ASSERT_TRUE(setBackend(Backend::Unavailable));
    EXPECT_EQ(loadLibrary(), Status::Unavailable);
    EXPECT_FALSE(isLoaded());
    unloadLibrary(); // without a load: nothing to give back

    // Our own container and the first bytes of a real REX2 file are refused alike, with a
    // status that is neither success nor "damaged".
    const QByteArray cat = CatBuilder::build(stereoSpec());
    // The length is passed because the bytes contain NULs; without it the array would end after
    // the four characters of the magic. It counts 4 + 4 + 8 = 16.
    const QByteArray rex2 = QByteArray("CAT \x00\x00\x10\x00REX2HEAD", 16);
    for (const QByteArray &bytes : {cat, rex2}) {
        int32_t handle = -1;
        EXPECT_EQ(createFrom(bytes, &handle), Status::NotLoaded);
        EXPECT_EQ(handle, 0);
    }
    EXPECT_EQ(openHandleCount(), 0u);
}

TEST(REXUnavailableTest, BackendsByName)
{
    for (Backend b : {Backend::Unavailable, Backend::Test})
        EXPECT_EQ(backendNamed(backendName(b)), b);
    EXPECT_EQ(backendNamed("Test"), std::nullopt);
    EXPECT_EQ(backendNamed(""), std::nullopt);
}

TEST_F(REXTest, StereoRoundTrip)
{
    const CatBuilder::Spec spec = stereoSpec();
    const QByteArray bytes = CatBuilder::build(spec);
    ASSERT_FALSE(bytes.isEmpty());
    int32_t handle = 0;
    ASSERT_EQ(createFrom(bytes, &handle), Status::Ok);
    EXPECT_GT(handle, 0);

    Info info;
    ASSERT_EQ(getInfo(handle, &info), Status::Ok);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.sliceCount, 3);
    EXPECT_EQ(info.tempo, 120000);
    EXPECT_EQ(info.originalTempo, 95500);
    EXPECT_EQ(info.ppqLength, 61440);
    EXPECT_EQ(info.timeSignatureNumerator, 6);
    EXPECT_EQ(info.timeSignatureDenominator, 8);
    EXPECT_EQ(info.bitDepth, 24);

    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        SliceInfo slice;
        ASSERT_EQ(getSliceInfo(handle, s, &slice), Status::Ok);
        EXPECT_EQ(slice.ppqPosition, spec.slices[size_t(s)].ppq);
        EXPECT_EQ(slice.sampleLength, spec.slices[size_t(s)].frames);

        // Asked for fewer frames, exactly the slice, and more: the slice's frames, silence
        // past its end, and nothing written beyond the count asked for.
        const int length = slice.sampleLength;
        // For the 300-frame slice this asks for 150, 300 and 307; for the empty one 0, 0 and 7,
        // where the last is pure silence.
        for (int asked : {length / 2, length, length + 7}) {
            SCOPED_TRACE(asked);
            // Four guard frames follow the requested ones. They also keep the vectors non-empty
            // when asked is 0, so data() is a real pointer.
            std::vector<float> left(size_t(asked) + 4, kUntouched), right(size_t(asked) + 4, kUntouched);
            float *const buffers[2] = {left.data(), right.data()};
            ASSERT_EQ(renderSlice(handle, s, asked, buffers), Status::Ok);
            for (int f = 0; f < asked + 4; ++f) {
                // Guard frames are tested first, because in a short request they still fall inside
                // the slice: with asked 150 and length 300, frame 150 must stay untouched although
                // the slice has a sample there. With asked 307, frames 300 to 306 are silence and
                // 307 to 310 untouched.
                const float want0 = f >= asked ? kUntouched : f < length ? CatBuilder::sample(s, 0, f) : 0.0f;
                const float want1 = f >= asked ? kUntouched : f < length ? CatBuilder::sample(s, 1, f) : 0.0f;
                ASSERT_EQ(left[size_t(f)], want0) << "frame " << f;
                ASSERT_EQ(right[size_t(f)], want1) << "frame " << f;
            }
        }
    }
    EXPECT_EQ(deleteHandle(handle), Status::Ok);
}

TEST_F(REXTest, MonoRendersWithoutSecondBuffer)
{
    CatBuilder::Spec spec;
    spec.channels = 1;
    spec.slices = {{15360, 64}};
    int32_t handle = 0;
    ASSERT_EQ(createFrom(CatBuilder::build(spec), &handle), Status::Ok);
    Info info;
    ASSERT_EQ(getInfo(handle, &info), Status::Ok);
    EXPECT_EQ(info.channels, 1);
    // Zero-filled, which no expected sample equals: sin(0.02 * (f + 1)) stays positive up to frame
    // 63, where its argument is 1.28.
    std::vector<float> out(64);
    // One channel needs only the first pointer; the same null with a stereo document is refused,
    // as HandleTable checks.
    float *const buffers[2] = {out.data(), nullptr};
    ASSERT_EQ(renderSlice(handle, 0, 64, buffers), Status::Ok);
    for (int f = 0; f < 64; ++f)
        ASSERT_EQ(out[size_t(f)], CatBuilder::sample(0, 0, f)) << f;
}

TEST_F(REXTest, DocumentWithoutSlicesOpens)
{
    // The default Spec has no slices, so the document ends right after its 44-byte header.
    CatBuilder::Spec spec;
    int32_t handle = 0;
    ASSERT_EQ(createFrom(CatBuilder::build(spec), &handle), Status::Ok);
    Info info;
    ASSERT_EQ(getInfo(handle, &info), Status::Ok);
    EXPECT_EQ(info.sliceCount, 0);
    SliceInfo slice;
    EXPECT_EQ(getSliceInfo(handle, 0, &slice), Status::InvalidSlice);
}

// Each row damages a valid two-slice stereo document (header at 0..43, first slice record at
// 44, its 300 x 2 floats, the second record, 129 x 2 floats) and names the status. Rows
// answering Ok name the tempo that must be reported as stored.
TEST_F(REXTest, DamagedDocuments)
{
    CatBuilder::Spec spec;
    spec.slices = {{0, 300}, {30720, 129}};
    const QByteArray good = CatBuilder::build(spec);
    // Each record is two 32-bit fields, then frames * channels * 4 bytes: 300 * 2 * 4 = 2400 and
    // 129 * 2 * 4 = 1032, 3492 in all. The rows use fixed offsets, so a layout change must stop
    // the test here.
    ASSERT_EQ(good.size(), 44 + 8 + 2400 + 8 + 1032);
    constexpr int kSecondRecord = 44 + 8 + 2400;
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    auto set = [](int offset, int32_t value) {
        return [=](QByteArray &b) { CatBuilder::setField(b, offset, value); };
    };
    auto cut = [](int size) { return [=](QByteArray &b) { b.truncate(size); }; };
    struct Row {
        const char *name;
        std::function<void(QByteArray &)> damage;
        Status status;
        // Required in a row expecting Ok, since the loop dereferences it unchecked.
        std::optional<int32_t> tempo = std::nullopt;
    };
    // Several rows aim at size arithmetic. A frame count of 1 << 29 needs 2^29 * 2 * 4 = 2^32
    // bytes, which is 0 in 32 bits and would slip past a bounds check done in that width. 130
    // frames in the last record need 1040 bytes where 1032 remain. With one slice fewer, 8 + 1032
    // = 1040 bytes are left over, and a surplus is as much an error as a shortage. Tempos are not
    // range-checked: zero, negative and lowest values come back unchanged.
    const std::vector<Row> rows = {
        {"empty", cut(0), Status::FileCorrupt},
        {"magic only", cut(4), Status::FileCorrupt},
        {"other magic", [](QByteArray &b) { b.replace(0, 4, "FORM"); }, Status::FileCorrupt},
        {"version 2", set(4, 2), Status::UnsupportedVersion},
        {"real REX2 (size where the version is)", set(4, int32_t(good.size() - 8)), Status::UnsupportedVersion},
        {"header cut", cut(43), Status::FileCorrupt},
        {"first record cut", cut(48), Status::FileCorrupt},
        {"last sample cut", cut(int(good.size()) - 1), Status::FileCorrupt},
        {"trailing byte", [](QByteArray &b) { b.append('\0'); }, Status::FileCorrupt},
        {"zero channels", set(8, 0), Status::FileCorrupt},
        {"three channels", set(8, 3), Status::FileCorrupt},
        {"negative channels", set(8, -2), Status::FileCorrupt},
        {"one channel (counts no longer fit)", set(8, 1), Status::FileCorrupt},
        {"zero rate", set(12, 0), Status::FileCorrupt},
        {"negative rate", set(12, -44100), Status::FileCorrupt},
        {"negative PPQ length", set(24, -1), Status::FileCorrupt},
        {"zero numerator", set(28, 0), Status::FileCorrupt},
        {"zero denominator", set(32, 0), Status::FileCorrupt},
        {"zero depth", set(36, 0), Status::FileCorrupt},
        {"depth 33", set(36, 33), Status::FileCorrupt},
        {"huge slice count", set(40, kMax), Status::FileCorrupt},
        {"negative slice count", set(40, -1), Status::FileCorrupt},
        {"one slice more", set(40, 3), Status::FileCorrupt},
        {"one slice less (rest left over)", set(40, 1), Status::FileCorrupt},
        {"negative PPQ position", set(44, -15360), Status::FileCorrupt},
        {"huge frame count", set(48, kMax), Status::FileCorrupt},
        {"frame count whose bytes wrap 32 bits", set(48, 1 << 29), Status::FileCorrupt},
        {"negative frame count", set(48, -1), Status::FileCorrupt},
        {"one frame more", set(kSecondRecord + 4, 130), Status::FileCorrupt},
        {"zero tempo", set(16, 0), Status::Ok, 0},
        {"negative tempo", set(16, -120000), Status::Ok, -120000},
        {"lowest tempo", set(16, kMin), Status::Ok, kMin},
        {"zero original tempo", set(20, 0), Status::Ok, 120000},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Qt shares the data until the first write, so the damage changes this row's copy and good
        // stays intact for the next.
        QByteArray bytes = good;
        row.damage(bytes);
        int32_t handle = -1;
        ASSERT_EQ(createFrom(bytes, &handle), row.status);
        if (row.status != Status::Ok) {
            EXPECT_EQ(handle, 0);
            EXPECT_EQ(openHandleCount(), 0u);
            continue;
        }
        Info info;
        ASSERT_EQ(getInfo(handle, &info), Status::Ok);
        EXPECT_EQ(info.tempo, *row.tempo);
        // Compared with the damaged bytes, so the row that zeroes the original tempo expects 0
        // here, with no fallback to the tempo.
        EXPECT_EQ(info.originalTempo, CatBuilder::field(bytes, 20));
        EXPECT_EQ(deleteHandle(handle), Status::Ok);
    }
}

// The size is judged before a byte is read: the pages of this mapping are never touched
// beyond the first, and a reader that looked would answer FileCorrupt.
TEST_F(REXTest, OversizedInputRefusedUnread)
{
    const size_t size = kMaxFileBytes + 1;
    void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    // Right magic and version 1, so a reader that went on would get past both and then meet zero
    // channels.
    std::memcpy(map, "CAT \0\0\0\1", 8);
    int32_t handle = -1;
    EXPECT_EQ(create(&handle, map, size), Status::FileTooLarge);
    EXPECT_EQ(handle, 0);
    munmap(map, size);
}

TEST_F(REXTest, HandleTable)
{
    const QByteArray bytes = CatBuilder::build(stereoSpec());
    int32_t a = 0, b = 0;
    ASSERT_EQ(createFrom(bytes, &a), Status::Ok);
    ASSERT_EQ(createFrom(bytes, &b), Status::Ok);
    EXPECT_NE(a, b);
    EXPECT_EQ(openHandleCount(), 2u);

    // Unknown and repeated deletes are harmless and leave the other handle working.
    for (int32_t unknown : {0, -1, a + b + 1000, std::numeric_limits<int32_t>::max()})
        EXPECT_EQ(deleteHandle(unknown), Status::InvalidHandle) << unknown;
    EXPECT_EQ(deleteHandle(a), Status::Ok);
    EXPECT_EQ(deleteHandle(a), Status::InvalidHandle);
    Info info;
    SliceInfo slice;
    std::vector<float> left(400), right(400);
    float *const buffers[2] = {left.data(), right.data()};
    EXPECT_EQ(getInfo(a, &info), Status::InvalidHandle);
    EXPECT_EQ(getSliceInfo(a, 0, &slice), Status::InvalidHandle);
    EXPECT_EQ(renderSlice(a, 0, 300, buffers), Status::InvalidHandle);
    EXPECT_EQ(getInfo(b, &info), Status::Ok);

    // A deleted key is not handed out again at once, so a stale handle stays stale.
    int32_t c = 0;
    // Made right after a was deleted and while b is still open, the moment when a table reusing
    // its lowest free key would return a.
    ASSERT_EQ(createFrom(bytes, &c), Status::Ok);
    EXPECT_NE(c, a);
    EXPECT_EQ(getInfo(a, &info), Status::InvalidHandle);

    // Bad arguments on a good handle.
    float *const leftOnly[2] = {left.data(), nullptr};
    float *const none[2] = {nullptr, nullptr};
    EXPECT_EQ(getSliceInfo(b, -1, &slice), Status::InvalidSlice);
    EXPECT_EQ(getSliceInfo(b, 3, &slice), Status::InvalidSlice);
    EXPECT_EQ(renderSlice(b, 3, 10, buffers), Status::InvalidSlice);
    EXPECT_EQ(renderSlice(b, 0, -1, buffers), Status::InvalidArgument);
    EXPECT_EQ(renderSlice(b, 0, 10, leftOnly), Status::InvalidArgument) << "stereo needs two buffers";
    EXPECT_EQ(renderSlice(b, 0, 10, none), Status::InvalidArgument);
    EXPECT_EQ(renderSlice(b, 0, 10, nullptr), Status::InvalidArgument);
    EXPECT_EQ(getInfo(b, nullptr), Status::InvalidArgument);
    EXPECT_EQ(getSliceInfo(b, 0, nullptr), Status::InvalidArgument);
    EXPECT_EQ(create(nullptr, bytes.constData(), size_t(bytes.size())), Status::InvalidArgument);
    int32_t d = -1;
    EXPECT_EQ(create(&d, nullptr, 10), Status::InvalidArgument);
    EXPECT_EQ(d, 0);
}

TEST_F(REXTest, LoadsAreCounted)
{
    const QByteArray bytes = CatBuilder::build(stereoSpec());
    // SetUp holds the first load. The refused call must also leave the selection as it was.
    EXPECT_FALSE(setBackend(Backend::Unavailable)) << "no backend change while loaded";
    EXPECT_EQ(backend(), Backend::Test);
    ASSERT_EQ(loadLibrary(), Status::Ok);
    int32_t handle = 0;
    ASSERT_EQ(createFrom(bytes, &handle), Status::Ok);

    unloadLibrary(); // one load left: the handle lives on
    Info info;
    EXPECT_TRUE(isLoaded());
    EXPECT_EQ(getInfo(handle, &info), Status::Ok);

    unloadLibrary(); // the last: every handle goes
    EXPECT_FALSE(isLoaded());
    EXPECT_EQ(openHandleCount(), 0u);
    // With nothing loaded, queries and deletes report InvalidHandle, as their handle is gone,
    // while create reports NotLoaded.
    EXPECT_EQ(getInfo(handle, &info), Status::InvalidHandle);
    EXPECT_EQ(deleteHandle(handle), Status::InvalidHandle);
    int32_t again = -1;
    EXPECT_EQ(createFrom(bytes, &again), Status::NotLoaded);
    EXPECT_EQ(again, 0);
    EXPECT_TRUE(setBackend(Backend::Unavailable));
}
