// Handles created, read, rendered and deleted from several threads at once, with loads and
// unloads going on beside them. Runs under the thread sanitizer.
#include "rex/REX.h"

#include "CatBuilder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform::rex;

namespace {

constexpr int kWorkers = 6;
constexpr int kRounds = 150;

// Handles that one worker made and another deletes, possibly while the maker renders.
class Exchange {
public:
    void put(int32_t handle)
    {
        std::lock_guard lock(m_mutex);
        m_handles.push_back(handle);
    }
    int32_t take()
    {
        std::lock_guard lock(m_mutex);
        if (m_handles.empty())
            return 0;
        const int32_t h = m_handles.back();
        m_handles.pop_back();
        return h;
    }

private:
    std::mutex m_mutex;
    std::vector<int32_t> m_handles;
};

// Renders every slice of the handle; each render either finds the document whole or finds
// the handle gone, never anything between.
bool renderAll(int32_t handle, const CatBuilder::Spec &spec, std::vector<float> &left, std::vector<float> &right)
{
    float *const buffers[2] = {left.data(), right.data()};
    for (size_t s = 0; s < spec.slices.size(); ++s) {
        const int frames = spec.slices[s].frames;
        const Status status = renderSlice(handle, int32_t(s), frames, buffers);
        if (status == Status::InvalidHandle)
            return true;
        if (status != Status::Ok)
            return false;
        for (int f = 0; f < frames; ++f)
            if (left[size_t(f)] != CatBuilder::sample(int(s), 0, f) ||
                right[size_t(f)] != CatBuilder::sample(int(s), 1, f))
                return false;
    }
    return true;
}

} // namespace

TEST(REXThreadsTest, CreateRenderDeleteFromManyThreads)
{
    CatBuilder::Spec spec;
    spec.slices = {{0, 500}, {15360, 257}, {46080, 64}};
    const QByteArray bytes = CatBuilder::build(spec);
    ASSERT_FALSE(bytes.isEmpty());
    ASSERT_TRUE(setBackend(Backend::Test));
    ASSERT_EQ(loadLibrary(), Status::Ok);

    Exchange exchange;
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) {
        threads.emplace_back([&] {
            std::vector<float> left(500), right(500);
            for (int round = 0; round < kRounds; ++round) {
                int32_t handle = 0;
                if (create(&handle, bytes.constData(), size_t(bytes.size())) != Status::Ok) {
                    ++failures;
                    continue;
                }
                Info info;
                if (getInfo(handle, &info) != Status::Ok || info.sliceCount != 3)
                    ++failures;
                // Half the handles are deleted by whichever worker takes them, maybe while
                // this one still renders them.
                if (round % 2)
                    exchange.put(handle);
                if (!renderAll(handle, spec, left, right))
                    ++failures;
                if (round % 2 == 0 && deleteHandle(handle) != Status::Ok)
                    ++failures;
                if (const int32_t other = exchange.take())
                    deleteHandle(other);
            }
        });
    }
    // Other clients come and go; the test's own load keeps the handles open throughout.
    threads.emplace_back([&] {
        while (!stop.load()) {
            if (loadLibrary() != Status::Ok)
                ++failures;
            unloadLibrary();
        }
    });
    for (int w = 0; w < kWorkers; ++w)
        threads[size_t(w)].join();
    stop = true;
    threads.back().join();

    while (const int32_t left = exchange.take())
        deleteHandle(left);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(openHandleCount(), 0u);
    unloadLibrary();
    EXPECT_FALSE(isLoaded());
    EXPECT_TRUE(setBackend(Backend::Unavailable));
}
