/*
 * Compares encodeBase64(), for files and for devices, with the output of the system's base64
 * program, and checks how it replaces a target and reports failure. A small device that returns
 * short reads shows that the text does not depend on how the input is cut up. A last test checks
 * that a stack trace leaves out the tracing function itself.
 */
#include "VLBase64.h"
#include "VLStackTrace.h"

#include "ZarvoTest.h"

#include <QBuffer>
#include <QDir>
#include <gtest/gtest.h>

namespace {

// Hands out its bytes a few at a time, as a pipe would.
class TrickleDevice : public QIODevice {
public:
    TrickleDevice(QByteArray data, qint64 step) : m_data(std::move(data)), m_step(step) { open(ReadOnly); }
    bool isSequential() const override { return true; }
    // QIODevice may still hold bytes it has read ahead, so the end is reached only when the source
    // is used up and the base class has nothing left either.
    bool atEnd() const override { return m_at >= m_data.size() && QIODevice::atEnd(); }

protected:
    qint64 readData(char *to, qint64 max) override
    {
        // The smallest of the caller's room, the step and the bytes left: 10 bytes with a step of
        // 7 come as 7, then 3, then 0.
        const qint64 n = std::min({max, m_step, qint64(m_data.size()) - m_at});
        std::memcpy(to, m_data.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_step;
    qint64 m_at = 0;
};

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, '\0');
    // A fixed formula, so each size gives the same bytes on every run and a failure can be
    // repeated.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 2654435761u) >> 13);
    return bytes;
}

TEST(VLBase64Test, StreamsMatchTheBase64Program)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("base64"));
    const qsizetype chunk = 3 * 64 * 1024;
    // The chunk is 196608 bytes, a multiple of 3, so it encodes without padding. The sizes around
    // it leave remainders of 2, 0 and 1 bytes, which covers each form of padding next to the
    // boundary.
    const qsizetype sizes[] = {0, 1, 2, 3, 4, chunk - 1, chunk, chunk + 1, 2 * chunk + 2};
    for (qsizetype size : sizes) {
        const QByteArray data = pattern(size);
        const QString in = ZarvoTest::makeTempDir() + QStringLiteral("/in.bin");
        ZarvoTest::writeFile(in, data);
        const QString out = in + QStringLiteral(".b64");
        VLError error;
        ASSERT_TRUE(encodeBase64(in, out, &error)) << error.description().toStdString();
        // With -w0 the program writes no line breaks, not even a last one, so the outputs can be
        // compared byte for byte.
        const auto oracle = ZarvoTest::run(QStringLiteral("base64"), {QStringLiteral("-w0"), in});
        EXPECT_EQ(ZarvoTest::readFile(out), oracle.out) << size;

        // Read a few bytes at a time, the text is the same.
        for (qint64 step : {1, 5, 7}) {
            // Single-byte reads are kept to the tiny sizes; the largest would need 393218 of them.
            // Steps of 5 and 7 are no multiples of 3, so groups of three straddle reads.
            if (size > 4 && step == 1)
                continue;
            TrickleDevice trickle(data, step);
            QBuffer buffer;
            buffer.open(QIODevice::WriteOnly);
            ASSERT_TRUE(encodeBase64(&trickle, &buffer));
            EXPECT_EQ(buffer.data(), oracle.out) << size << " by " << step;
        }
    }
}

TEST(VLBase64Test, ReplacesTheTargetWholeAndLeavesNothingBeside)
{
    const QString folder = ZarvoTest::makeTempDir();
    const QString in = folder + QStringLiteral("/in"), out = folder + QStringLiteral("/out.b64");
    ZarvoTest::writeFile(in, "abc");
    ZarvoTest::writeFile(out, QByteArray(1000, 'x'));
    ASSERT_TRUE(encodeBase64(in, out));
    // Only 4 characters replace the 1000 old ones, so any leftover tail would show.
    EXPECT_EQ(ZarvoTest::readFile(out), QByteArray("YWJj"));
    // Hidden files are listed too, so a leftover working file with a leading dot would be noticed.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), (QStringList{QStringLiteral("in"), QStringLiteral("out.b64")}));
}

TEST(VLBase64Test, AFailureIsAnError)
{
    VLError error;
    EXPECT_FALSE(encodeBase64(QStringLiteral("/nonexistent/in"), ZarvoTest::makeTempDir() + QStringLiteral("/o"), &error));
    EXPECT_FALSE(error.isNull());
    const QString in = ZarvoTest::makeTempDir() + QStringLiteral("/in");
    ZarvoTest::writeFile(in, "abc");
    // The input is readable this time, so the failure comes from the target, whose folder does not
    // exist.
    EXPECT_FALSE(encodeBase64(in, QStringLiteral("/nonexistent/out"), &error));
}

// Kept out of line so that it has a stack frame of its own between stackTrace() and the test body.
__attribute__((noinline)) QString traceFromHere() { return stackTrace(); }

TEST(VLStackTraceTest, NamesItsCallerFirst)
{
    const QString trace = traceFromHere();
    const QStringList lines = trace.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("#0 ")));
    EXPECT_FALSE(lines.first().contains(QStringLiteral("stackTrace")));
}

} // namespace
