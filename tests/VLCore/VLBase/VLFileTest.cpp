/*
 * Checks byte-order conversion and file handling on real files in temporary folders, against bytes
 * written out by hand, plain system calls and Python. Helpers build files and trees with known
 * contents and turn a tree into text, so a test can take a snapshot, try an operation that must be
 * refused, and show that nothing changed. Errors are judged by code, often with the domain, the
 * action or the path in the reason; system failures carry the negated errno. A recurring rule is
 * that a file's sidecar, the same name with "._" in front, moves, copies and disappears along with
 * it. Some tests set process-wide state, such as the stage hook, the rename switch, the clock or
 * the file size limit, and put it back for the tests that follow.
 */
#include "VLBase.h"
#include "VLByteOrder.h"
#include "VLFile.h"
#include "VLPaths.h"
#include "ZarvoTest.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Repeatable test bytes that differ by position and by seed. Since 31 is odd, the 256 bytes of a
// block are all different, and the i >> 8 term shifts each following block by one, so a block
// copied to the wrong place shows up. For example pattern(5, 3) starts from 3 * 7 = 21 and gives
// 15 34 53 72 91 in hex.
QByteArray pattern(int size, int seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
    return b;
}

// Spelled out here instead of being asked of the library, so a change to the domain's name makes
// the tests fail.
QString posixDomain()
{
    return QStringLiteral("VLPOSIXErrorDomain");
}

// Finds out by trying: sets a one-byte attribute on a throwaway file and removes the file whatever
// the outcome. The folder must be writable, because a probe that could not be created also yields
// false.
bool supportsUserXattrs(const QString &dir)
{
    const QString probe = dir + QStringLiteral("/.xattr-probe");
    ZarvoTest::writeFile(probe, "x");
    const bool ok = ::setxattr(QFile::encodeName(probe).constData(), "user.probe", "1", 1, 0) == 0;
    QFile::remove(probe);
    return ok;
}

// A folder on another file system than the temporary HOME: /dev/shm (tmpfs).
std::unique_ptr<QTemporaryDir> otherVolumeDir()
{
    // Device numbers decide whether two folders share a file system. Null is returned when
    // /dev/shm is missing, is on the same device as the home, or cannot be written to, and callers
    // then skip the part that needs a second volume.
    struct stat shm, home;
    if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(ZarvoTest::home()).constData(), &home) != 0 ||
        shm.st_dev == home.st_dev || ::access("/dev/shm", W_OK) != 0)
        return nullptr;
    // The returned object owns the folder and deletes it when it goes out of scope, so a test must
    // hold on to it for as long as it uses paths inside.
    auto dir = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/zarvo-vlfile-XXXXXX"));
    return dir->isValid() ? std::move(dir) : nullptr;
}

// A small tree: files of distinct contents, an empty folder, a nested folder, a link.
void makeTree(const QString &root)
{
    // ASSERT macros leave the function with a plain return, which is why this helper has to return
    // void.
    ASSERT_TRUE(QDir().mkpath(root + "/sub/deeper"));
    ASSERT_TRUE(QDir().mkpath(root + "/empty"));
    ZarvoTest::writeFile(root + "/one.wav", pattern(70000, 1));
    ZarvoTest::writeFile(root + "/._one.wav", pattern(300, 2));
    ZarvoTest::writeFile(root + "/sub/two.aif", pattern(5, 3));
    ZarvoTest::writeFile(root + "/sub/deeper/three", QByteArray());
    // The target is relative to the link's own folder, so the link still resolves after the whole
    // tree has been moved or copied elsewhere.
    ASSERT_EQ(::symlink("sub/two.aif", QFile::encodeName(root + "/link").constData()), 0);
}

// The tree as "relative path: kind and contents", for comparing two trees.
QStringList describeTree(const QString &root)
{
    // Builds the list depth first, in name order, and puts the folder's name before each line from
    // a nested call. Hidden entries are included so that sidecars count, and system entries so
    // that pipes and broken links do too. The root's own path never appears in a line, which lets
    // trees in different places compare equal.
    QStringList out;
    QDir dir(root);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : entries) {
        const QString rel = info.fileName();
        // Links must be tested before folders, because isDir() follows a link and a link to a
        // folder would be walked as if it were one. The target is reported as an absolute path, so
        // only its last two parts are kept: a target ending in /tree/sub/two.aif becomes
        // "sub/two.aif" under any root.
        if (info.isSymLink()) {
            out << rel + " -> " + info.symLinkTarget().section('/', -2);
        } else if (info.isDir()) {
            out << rel + "/";
            for (const QString &child : describeTree(info.filePath()))
                out << rel + "/" + child;
        } else if (struct stat st; ::lstat(QFile::encodeName(info.filePath()).constData(), &st) != 0 ||
                                   !S_ISREG(st.st_mode)) {
            out << rel + ": special"; // never opened: a pipe would block
        } else {
            // 64 hex digits cover the first 32 bytes, and the size stands in for the rest. The
            // five-byte two.aif of makeTree gives "two.aif: 1534537291 (5)".
            out << rel + ": " + QString::fromLatin1(ZarvoTest::readFile(info.filePath()).toHex().left(64)) +
                       QStringLiteral(" (%1)").arg(info.size());
        }
    }
    return out;
}

} // namespace

// === Byte order =============================================================================

TEST(VLByteOrderTest, IntegersLoadAndStoreInBothOrders)
{
    // Eight different bytes, so that a swapped, missing or repeated byte changes the loaded value.
    // The 24-bit loads take three of them: 01 23 45 is 0x012345 in big-endian order and 0x452301
    // in little-endian order.
    const uint8_t bytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    // Unaligned on purpose: the loads must not assume alignment.
    alignas(8) uint8_t buffer[9] = {};
    std::memcpy(buffer + 1, bytes, 8);
    const uint8_t *p = buffer + 1;
    EXPECT_EQ(VLByteOrder::loadBE16(p), 0x0123u);
    EXPECT_EQ(VLByteOrder::loadLE16(p), 0x2301u);
    EXPECT_EQ(VLByteOrder::loadBE24(p), 0x012345u);
    EXPECT_EQ(VLByteOrder::loadLE24(p), 0x452301u);
    EXPECT_EQ(VLByteOrder::loadBE32(p), 0x01234567u);
    EXPECT_EQ(VLByteOrder::loadLE32(p), 0x67452301u);
    EXPECT_EQ(VLByteOrder::loadBE64(p), 0x0123456789ABCDEFull);
    EXPECT_EQ(VLByteOrder::loadLE64(p), 0xEFCDAB8967452301ull);

    // Lambdas without captures convert to plain function pointers, so each row can hold its own
    // store call and its width in bytes.
    struct Store {
        const char *name;
        void (*store)(void *);
        int size;
    };
    // Each value is chosen so that its store produces the first bytes of the array above: 0x2301
    // stored little-endian gives 01 23, just as 0x0123 does big-endian. The BE24 row passes
    // 0xFF012345 to show that the top byte of a 32-bit argument is dropped and not written.
    const Store stores[] = {
        {"BE16", [](void *q) { VLByteOrder::storeBE16(q, 0x0123); }, 2},
        {"LE16", [](void *q) { VLByteOrder::storeLE16(q, 0x2301); }, 2},
        {"BE24", [](void *q) { VLByteOrder::storeBE24(q, 0xFF012345); }, 3},
        {"LE24", [](void *q) { VLByteOrder::storeLE24(q, 0x452301); }, 3},
        {"BE32", [](void *q) { VLByteOrder::storeBE32(q, 0x01234567); }, 4},
        {"LE32", [](void *q) { VLByteOrder::storeLE32(q, 0x67452301); }, 4},
        {"BE64", [](void *q) { VLByteOrder::storeBE64(q, 0x0123456789ABCDEFull); }, 8},
        {"LE64", [](void *q) { VLByteOrder::storeLE64(q, 0xEFCDAB8967452301ull); }, 8},
    };
    for (const Store &s : stores) {
        // One guard byte on each side of the widest store: 1 + 8 + 1 = 10. Storing at out + 1 also
        // makes the destination unaligned.
        uint8_t out[10];
        std::memset(out, 0xEE, sizeof out);
        s.store(out + 1);
        EXPECT_EQ(QByteArray(reinterpret_cast<char *>(out + 1), s.size),
                  QByteArray(reinterpret_cast<const char *>(bytes), s.size))
            << s.name;
        // For BE24 the value fills out[1] to out[3], so the guard checked after it is out[4]. A
        // store that wrote four bytes for a 24-bit value would be caught there.
        EXPECT_EQ(out[0], 0xEE) << s.name << " wrote before its bytes";
        EXPECT_EQ(out[1 + s.size], 0xEE) << s.name << " wrote past its bytes";
    }

    // Bit 23 is the sign. 0x7FFFFF is the largest positive value, 0x800000 is -2^23 and 0xFFFFFF
    // is -1, so the three lines cover both sides of the boundary and the all-ones case.
    EXPECT_EQ(VLByteOrder::signExtend24(0x7FFFFF), 8388607);
    EXPECT_EQ(VLByteOrder::signExtend24(0x800000), -8388608);
    EXPECT_EQ(VLByteOrder::signExtend24(0xFFFFFF), -1);
    // Evaluated while compiling, so these functions have to stay constexpr. The 16-bit round trip
    // below holds on hosts of either byte order, since converting to host order and back undoes
    // itself.
    static_assert(VLByteOrder::swap32(0x11223344) == 0x44332211);
    static_assert(VLByteOrder::hostToBig16(VLByteOrder::bigToHost16(0xBEEF)) == 0xBEEF);
}

// Compares with written-out bytes as well as reading back, because a store and a load that were
// wrong in the same way would still agree with each other. 1.5f is 3fc00000 in big-endian order,
// and -2.0f is c0000000, which little-endian order turns into 000000c0.
TEST(VLByteOrderTest, FloatsMatchIEEEBytes)
{
    uint8_t b[8];
    VLByteOrder::storeBEFloat32(b, 1.5f);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(b), 4).toHex(), "3fc00000");
    EXPECT_EQ(VLByteOrder::loadBEFloat32(b), 1.5f);
    VLByteOrder::storeLEFloat32(b, -2.0f);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(b), 4).toHex(), "000000c0");
    EXPECT_EQ(VLByteOrder::loadLEFloat32(b), -2.0f);
    VLByteOrder::storeBEFloat64(b, 0.1);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(b), 8).toHex(), "3fb999999999999a");
    EXPECT_EQ(VLByteOrder::loadBEFloat64(b), 0.1);
    VLByteOrder::storeLEFloat64(b, 44100.0);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(b), 8).toHex(), "000000008088e540");
    EXPECT_EQ(VLByteOrder::loadLEFloat64(b), 44100.0);
}

// The 80-bit format has a sign bit and a 15-bit exponent biased by 16383, then a 64-bit mantissa
// whose leading 1 is stored explicitly. For 44100, which is 0xAC44, the exponent is 15: 15 + 16383
// = 0x400e, and the mantissa is ac44 followed by zeros.
TEST(VLByteOrderTest, Extended80KnownRates)
{
    struct Row {
        double value;
        const char *hex;
    };
    // The sample-rate fields of AIFF files as other tools write them.
    const Row rows[] = {
        {44100.0, "400eac44000000000000"}, {48000.0, "400ebb80000000000000"},
        {8000.0, "400bfa00000000000000"},  {96000.0, "400fbb80000000000000"},
        {22050.0, "400dac44000000000000"}, {1.0, "3fff8000000000000000"},
        {0.5, "3ffe8000000000000000"},     {-1.0, "bfff8000000000000000"},
        {0.0, "00000000000000000000"},
    };
    // Both directions are checked against the table, not against each other. The comparison is
    // exact, which is right here because these values fit a double without rounding.
    for (const Row &row : rows) {
        uint8_t b[10];
        VLByteOrder::storeExtended80(b, row.value);
        EXPECT_EQ(QByteArray(reinterpret_cast<char *>(b), 10).toHex(), QByteArray(row.hex)) << row.value;
        const QByteArray in = QByteArray::fromHex(row.hex);
        EXPECT_EQ(VLByteOrder::loadExtended80(in.constData()), row.value) << row.hex;
    }
    // Beyond double's range and the special values.
    EXPECT_TRUE(std::isinf(VLByteOrder::loadExtended80(QByteArray::fromHex("7ffe8000000000000000").constData())));
    // Exponent field 1 means 2^-16382, far below the smallest double, so the load gives zero. The
    // line above is the opposite end: 0x7ffe means 2^16383, which is too large for a double and
    // becomes infinity.
    EXPECT_EQ(VLByteOrder::loadExtended80(QByteArray::fromHex("00018000000000000000").constData()), 0.0);
    // An exponent field of all ones marks the special values. With nothing but the leading
    // mantissa bit set it is infinity; a further bit, as in c000 on the next line, makes it a NaN.
    EXPECT_TRUE(std::isinf(VLByteOrder::loadExtended80(QByteArray::fromHex("7fff8000000000000000").constData())));
    EXPECT_TRUE(std::isnan(VLByteOrder::loadExtended80(QByteArray::fromHex("7fffc000000000000000").constData())));
    uint8_t b[10];
    VLByteOrder::storeExtended80(b, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(b), 10).toHex(), "ffff8000000000000000");
    // A NaN never equals itself and can have many bit patterns, so the check is only that what was
    // stored loads as a NaN again.
    VLByteOrder::storeExtended80(b, std::nan(""));
    EXPECT_TRUE(std::isnan(VLByteOrder::loadExtended80(b)));
}

TEST(VLByteOrderTest, Extended80MatchesNumpyLongDouble)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy");
    // x86-64's long double is the same 80-bit format, stored little-endian.
    const double values[] = {44100.0, 11025.0, 192000.0, 3.141592653589793, -0.001, 1e-300,
                             4.9e-324, 1.7976931348623157e308, 12345.678, -96000.5};
    // Seventeen significant digits are enough to identify any double, so Python parses exactly the
    // value that is tested here. The list includes the smallest subnormal and the largest finite
    // double, both of which the wider exponent of the 80-bit format can represent.
    QByteArray input;
    for (double v : values)
        input += QByteArray::number(v, 'g', 17) + '\n';
    // NumPy pads the value to 16 bytes in memory on x86-64; the first ten are the number itself.
    // Reversing them gives the big-endian order that storeExtended80 writes.
    const auto r = ZarvoTest::python(QStringLiteral(
                                         "import sys, numpy as np\n"
                                         "for line in sys.stdin:\n"
                                         "    b = np.array([float(line)], dtype=np.longdouble).tobytes()[:10]\n"
                                         "    print(b[::-1].hex())\n"),
                                     {}, input);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    // Must hold before the loop, which indexes the output lines by the position of each value.
    ASSERT_EQ(lines.size(), qsizetype(std::size(values)));
    for (size_t i = 0; i < std::size(values); ++i) {
        uint8_t b[10];
        VLByteOrder::storeExtended80(b, values[i]);
        EXPECT_EQ(QByteArray(reinterpret_cast<char *>(b), 10).toHex(), lines[qsizetype(i)].trimmed())
            << values[i];
        // Loading NumPy's own bytes has to give back the very same double: the 64-bit mantissa has
        // room for all 53 bits of a double, so nothing was rounded on the way out.
        const QByteArray oracle = QByteArray::fromHex(lines[qsizetype(i)].trimmed());
        EXPECT_EQ(VLByteOrder::loadExtended80(oracle.constData()), values[i]);
    }
}

// === The open file ==========================================================================

TEST(VLFileTest, OpenRefusesWhatIsNotAnExistingRegularFile)
{
    const QString dir = ZarvoTest::makeTempDir();
    // Opening a pipe for reading normally blocks until some process opens it for writing. No
    // process here ever does, so an open that waited would stall the whole test run.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/pipe").constData(), 0600), 0);
    struct Row {
        QString path;
        int errnoValue; // 0: an error of the VLBase domain
    };
    const Row rows[] = {
        {dir + "/missing.wav", ENOENT},
        {dir + "/missing/inside.wav", ENOENT},
        {dir, EISDIR},
        {dir + "/pipe", 0}, // must not hang waiting for a writer
    };
    // Each refusal must return null and also fill in the error, with the path in the reason,
    // because a caller shows that text to the user.
    for (const Row &row : rows) {
        VLError error;
        EXPECT_EQ(VLFile::createWithPath(row.path, &error), nullptr) << row.path.toStdString();
        ASSERT_FALSE(error.isNull()) << row.path.toStdString();
        EXPECT_TRUE(VLFile::isFileError(error));
        EXPECT_EQ(error.action(), "Opening the file");
        EXPECT_TRUE(error.failureReason().contains(row.path)) << error.description().toStdString();
        // System errors carry the negated errno, so a missing file gives -ENOENT, and the system's
        // own message must appear in the reason. The pipe has no errno, as opening it is not a
        // failure to the system, so that error comes from the VLBase domain.
        if (row.errnoValue) {
            EXPECT_EQ(error.domain(), posixDomain());
            EXPECT_EQ(error.code(), -row.errnoValue) << row.path.toStdString();
            EXPECT_TRUE(error.failureReason().contains(QString::fromLocal8Bit(strerror(row.errnoValue))));
        } else {
            EXPECT_TRUE(error.isInDomain(VLBaseError::instance()));
        }
    }
    VLError missing;
    VLFile::createWithPath(dir + "/missing.wav", &missing);
    EXPECT_TRUE(VLFile::isNotFoundError(missing));
    // The error out-parameter may be omitted.
    EXPECT_EQ(VLFile::createWithPath(dir + "/missing.wav"), nullptr);
}

// The temporary folder lies below the home, so its path can be shortened to one starting with
// "~/". Opening the short form must expand it, and path() must then report the absolute path
// rather than what was passed in.
TEST(VLFileTest, OpensTildePathsAndReportsAbsolutePath)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("tilde"));
    ZarvoTest::writeFile(dir + "/a.wav", "RIFF");
    const QString tilde = VLPaths::abbreviateWithTilde(dir + "/a.wav");
    ASSERT_TRUE(tilde.startsWith("~/"));
    auto file = VLFile::createWithPath(tilde);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->path(), QFileInfo(dir + "/a.wav").absoluteFilePath());
    EXPECT_TRUE(file->isWritable());
    EXPECT_EQ(file->length(), 4);
}

// Mode 0444 denies writing, yet opening must still succeed, with isWritable() reporting false. A
// write is then refused with code -3, not a negated errno, and the contents stay as they were.
TEST(VLFileTest, ReadOnlyFileOpensReadOnlyAndRefusesWrites)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the super-user";
    const QString dir = ZarvoTest::makeTempDir();
    ZarvoTest::writeFile(dir + "/ro", "data");
    ASSERT_EQ(::chmod(QFile::encodeName(dir + "/ro").constData(), 0444), 0);
    auto file = VLFile::createWithPath(dir + "/ro");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->isWritable());
    VLError error;
    EXPECT_FALSE(file->writeData("x", &error));
    EXPECT_EQ(error.code(), -3);
    EXPECT_EQ(ZarvoTest::readFile(dir + "/ro"), "data");
}

TEST(VLFileTest, SequentialReadsAndWritesFollowThePosition)
{
    const QString dir = ZarvoTest::makeTempDir();
    ASSERT_TRUE(VLFile::createFileAtPath(dir + "/f"));
    auto file = VLFile::createWithPath(dir + "/f");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->writeData("FORM"));
    // The length is passed explicitly because the data begins with zero bytes, which would end a C
    // string at once. After FORM and these four bytes the position is 8.
    EXPECT_TRUE(file->writeBuffer("\0\0\0\x10", 4));
    EXPECT_EQ(file->position(), 8);
    EXPECT_TRUE(file->seek(2));
    char two[2];
    EXPECT_EQ(file->readBuffer(two, 2), 2);
    EXPECT_EQ(QByteArray(two, 2), "RM");
    EXPECT_EQ(file->position(), 4);
    // The read left the position at 4, so without this move the next write would replace the four
    // length bytes instead of extending the file to 12.
    EXPECT_TRUE(file->moveToEnd());
    EXPECT_EQ(file->position(), 8);
    EXPECT_TRUE(file->writeData("AIFF"));
    EXPECT_EQ(file->length(), 12);
    // Positional calls leave the current position alone.
    EXPECT_TRUE(file->writeDataToPosition("F", 0));
    // Reads at offset 8 while the position stays at 12, where the last sequential write left it.
    // Code that mixes header patches with appending depends on this.
    EXPECT_EQ(file->readDataFromPosition(8, 4), "AIFF");
    EXPECT_EQ(file->position(), 12);
    EXPECT_TRUE(file->seek(0));
    // Asking for 100 bytes returns the 12 that exist. The literal is split before AIFF because A
    // is a hex digit and would otherwise be read as part of the \x10 escape.
    EXPECT_EQ(file->readDataOfLength(100), QByteArray("FORM\0\0\0\x10" "AIFF", 12));
    EXPECT_EQ(file->position(), 12);

    // At the end: an empty (not null) result, no error.
    VLError error;
    // The two kinds of nothing must stay distinct: empty but not null means the end was reached,
    // while null means the read failed.
    const QByteArray none = file->readDataOfLength(10, &error);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_FALSE(none.isNull());
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(file->readBuffer(two, 2, &error), 0);
    EXPECT_TRUE(error.isNull());

    // Shortening the file does not pull the position back, so it now lies six bytes beyond the new
    // end.
    EXPECT_TRUE(file->setLength(6));
    EXPECT_EQ(file->position(), 12);
    EXPECT_TRUE(file->synchronize());
    EXPECT_EQ(ZarvoTest::readFile(dir + "/f"), QByteArray("FORM\0\0", 6));
    EXPECT_FALSE(file->seek(-1, &error));
    EXPECT_EQ(error.code(), -EINVAL);
}

// Pieces written as one write: in order, at the position, which moves past them all.
TEST(VLFileTest, PiecesAreWrittenInOrderAsOneWrite)
{
    struct Case {
        const char *what;
        std::vector<QByteArray> pieces;
        QByteArray expected;
    };
    // Far larger than the other pieces, so that a write of several hundred kilobytes is covered
    // too.
    const QByteArray big(300000, 'b');
    const Case cases[] = {
        {"header and body", {"VLAn", QByteArray("\0\0\0\x05", 4), "body!"}, QByteArray("ABVLAn\0\0\0\x05" "body!", 15)},
        {"empty pieces are skipped", {"", "x", "", "yz", ""}, "ABxyz"},
        {"nothing at all", {}, "AB"},
        {"a large body", {"h", big}, "ABh" + big},
    };
    const QString dir = ZarvoTest::makeTempDir();
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh file for each case, so the leftover bytes checked at the end come from this
        // case's own "ABCDEFGH".
        const QString path = dir + "/f" + QString::number(n++);
        ZarvoTest::writeFile(path, "ABCDEFGH");
        auto file = VLFile::createWithPath(path);
        ASSERT_NE(file, nullptr);
        // Starting at 2 keeps "AB" in front, which is why every expected value begins with it.
        ASSERT_TRUE(file->seek(2));
        bool ok = false;
        // The pieces are passed as a braced list, whose length is fixed when compiling, so each
        // size is spelled out. A new case with a size not listed here ends in FAIL() until a
        // branch is added for it.
        switch (c.pieces.size()) {
        case 0: ok = file->writeDataPieces({}); break;
        case 2: ok = file->writeDataPieces({c.pieces[0], c.pieces[1]}); break;
        case 3: ok = file->writeDataPieces({c.pieces[0], c.pieces[1], c.pieces[2]}); break;
        case 5:
            ok = file->writeDataPieces({c.pieces[0], c.pieces[1], c.pieces[2], c.pieces[3], c.pieces[4]});
            break;
        default: FAIL();
        }
        EXPECT_TRUE(ok);
        // The expected text includes the two bytes before the start, so its size is also the final
        // position: 2 + 4 + 4 + 5 = 15 for the first case. With no pieces the position stays at 2.
        EXPECT_EQ(file->position(), c.expected.size());
        // Bytes past the pieces stay.
        const QByteArray tail = c.expected.size() < 8 ? QByteArray("ABCDEFGH").mid(c.expected.size()) : QByteArray();
        // Writing in the middle does not cut the file. "ABxyz" covers five of the eight original
        // bytes, so the file reads "ABxyzFGH".
        EXPECT_EQ(ZarvoTest::readFile(path), c.expected + tail);
    }
}

TEST(VLFileTest, PiecesThatCannotBeWrittenFailWithTheError)
{
    const QString dir = ZarvoTest::makeTempDir();
    ZarvoTest::writeFile(dir + "/f", "old");
    auto file = VLFile::createWithPath(dir + "/f");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->moveToEnd());

    // A refused write writes none of the pieces.
    VLFileTesting::setStageHook([](const char *stage, const QString &) { return std::strcmp(stage, "write") ? 0 : ENOSPC; });
    VLError error;
    // The hook above is called with the name of a stage, and a value other than zero is taken as
    // the errno of a failure there. It answers ENOSPC for "write" alone, which imitates a full
    // disk.
    EXPECT_FALSE(file->writeDataPieces({"head", "body"}, &error));
    // The hook is global, so it has to go before the next write, which must reach the real file
    // system.
    VLFileTesting::setStageHook({});
    EXPECT_EQ(error.code(), -ENOSPC);
    EXPECT_EQ(file->position(), 3);
    EXPECT_EQ(ZarvoTest::readFile(dir + "/f"), "old");

    // A size limit reached inside the second piece: the bytes up to it are the pieces',
    // the write fails and the position stays.
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process when a write passes the size limit. With the signal
    // ignored, the write fails with EFBIG instead, which is the error under test.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old;
    // Only the soft limit is lowered, so the process may raise it again afterwards without special
    // rights. The file holds 3 bytes, so 7 more fit: "head" and the first three digits.
    limit.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    error = VLError();
    // The result is kept and checked later, so the limit and the signal handler are restored
    // before any expectation runs. Until then the limit applies to every regular file this process
    // writes.
    const bool written = file->writeDataPieces({"head", "0123456789"}, &error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(error.code(), -EFBIG);
    // Seven bytes did reach the file, but the position still stands where the failed write began,
    // so a retry would start at the same place.
    EXPECT_EQ(file->position(), 3);
    EXPECT_EQ(ZarvoTest::readFile(dir + "/f"), "oldhead012");
}

TEST(VLFileTest, HugeLengthFromADamagedFieldAllocatesOnlyWhatTheFileHolds)
{
    const QString dir = ZarvoTest::makeTempDir();
    ZarvoTest::writeFile(dir + "/f", pattern(1000, 4));
    auto file = VLFile::createWithPath(dir + "/f");
    ASSERT_NE(file, nullptr);
    VLError error;
    // Asks for 2^50 bytes at offset 990 of a 1000-byte file and must get the 10 that are there,
    // without an error. Reserving the requested amount first would fail or exhaust memory.
    const QByteArray tail = file->readDataFromPosition(990, qint64(1) << 50, &error);
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(tail, pattern(1000, 4).mid(990));
    EXPECT_TRUE(file->readDataFromPosition(qint64(1) << 40, 16).isEmpty());
    // Negative values and overflowing ranges are refused, not wrapped.
    char c;
    // Failure is -1 because 0 already means the end of the file.
    EXPECT_EQ(file->readBufferFromPosition(&c, 1, -5, &error), -1);
    EXPECT_EQ(error.code(), -EINVAL);
    // 2 + (max - 1) is one more than a qint64 can hold. The sum must not be computed blindly, as
    // signed overflow is undefined and could turn into a range that looks valid.
    EXPECT_FALSE(file->writeBufferToPosition(&c, 2, std::numeric_limits<qint64>::max() - 1, &error));
    EXPECT_TRUE(file->readDataFromPosition(0, -1, &error).isNull());
}

TEST(VLFileTest, IntegersAtPositionsBeyondFourGigabytesOnASparseFile)
{
    const QString dir = ZarvoTest::makeTempDir();
    ASSERT_TRUE(VLFile::createFileAtPath(dir + "/sparse"));
    auto file = VLFile::createWithPath(dir + "/sparse");
    ASSERT_NE(file, nullptr);
    const qint64 base = (qint64(5) << 30) + 3; // 5 GiB + 3: no 32-bit value reaches it
    VLError error;
    // Extending the file leaves a hole that takes up next to no disk space where holes are
    // supported. A file system that cannot hold such a length makes the test skip instead of fail.
    if (!file->setLength(base + 64, &error))
        GTEST_SKIP() << "no sparse files here: " << error.description().toStdString();
    EXPECT_EQ(file->length(), base + 64);
    // The four values are packed without gaps at offsets 0, 1, 3 and 7 from the base, 15 bytes in
    // all. An integer written with the wrong width would overwrite its neighbour or leave a zero
    // between them.
    EXPECT_TRUE(file->writeInt8Value(0xA5, base));
    EXPECT_TRUE(file->writeInt16Value(0xBEEF, base + 1));
    EXPECT_TRUE(file->writeIntValue(0xDEADBEEF, base + 3));
    EXPECT_TRUE(file->writeInt64Value(0x0123456789ABCDEFull, base + 7));
    EXPECT_EQ(file->position(), 0);

    uint8_t v8 = 0;
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    uint64_t v64 = 0;
    EXPECT_TRUE(file->readInt8Value(base, &v8));
    EXPECT_TRUE(file->readInt16Value(base + 1, &v16));
    EXPECT_TRUE(file->readIntValue(base + 3, &v32));
    EXPECT_TRUE(file->readInt64Value(base + 7, &v64));
    EXPECT_EQ(v8, 0xA5);
    EXPECT_EQ(v16, 0xBEEF);
    EXPECT_EQ(v32, 0xDEADBEEFu);
    EXPECT_EQ(v64, 0x0123456789ABCDEFull);

    // Raw host order: the bytes on disk are the host's; callers swap.
    uint32_t host = 0xDEADBEEF;
    EXPECT_EQ(file->readDataFromPosition(base + 3, 4), QByteArray(reinterpret_cast<const char *>(&host), 4));
    // The same bytes as seen through an independent reader at that 64-bit offset.
    const auto r = ZarvoTest::python(QStringLiteral("import sys\n"
                                                    "f = open(sys.argv[1], 'rb'); f.seek(int(sys.argv[2]))\n"
                                                    "print(f.read(15).hex())\n"),
                                     {dir + "/sparse", QString::number(base)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Assembled with memcpy from native integers, so the expected bytes follow the host's order,
    // as the values written through the file do.
    uint8_t expected[15];
    expected[0] = 0xA5;
    uint16_t s = 0xBEEF;
    uint64_t l = 0x0123456789ABCDEFull;
    std::memcpy(expected + 1, &s, 2);
    std::memcpy(expected + 3, &host, 4);
    std::memcpy(expected + 7, &l, 8);
    EXPECT_EQ(r.out.trimmed(), QByteArray(reinterpret_cast<char *>(expected), 15).toHex());

    // Reads in the hole are zeros; a value cut by the end of the file is a failure.
    EXPECT_TRUE(file->readIntValue(qint64(1) << 32, &v32));
    EXPECT_EQ(v32, 0u);
    // A recognisable value that must survive the failed read below. Four bytes remain at base + 60
    // and a 64-bit value needs eight, so the call has to fail without storing a half-filled
    // result.
    v64 = 7;
    EXPECT_FALSE(file->readInt64Value(base + 60, &v64, &error));
    EXPECT_EQ(v64, 7u);
    EXPECT_EQ(error.code(), -2);
    EXPECT_TRUE(error.failureReason().contains(file->path()));
    // Sequential reads at the far end report how much there was.
    ASSERT_TRUE(file->seek(base + 60));
    char four[8];
    // Unlike the integer read, a buffer read cut short by the end is no failure: it returns the 4
    // bytes that were left and moves the position to the end.
    EXPECT_EQ(file->readBuffer(four, 8), 4);
    EXPECT_EQ(file->position(), base + 64);
    EXPECT_TRUE(file->setLength(0));
}

namespace {
// Atomic because fsync may be called from any thread of the program.
std::atomic<int> g_fsyncs{0};
} // namespace

// Counts this program's syncs, then syncs.
extern "C" int fsync(int fd)
{
    // A definition in the executable is found before the C library's, so calls to fsync made
    // through dynamic linking arrive here. RTLD_NEXT looks up the following definition; asking for
    // the plain name would find this function again and recurse without end. The static keeps the
    // pointer after the first call.
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    ++g_fsyncs;
    return real(fd);
}

// A save syncs what its writer synced already without a second wait, and nothing written
// through the file may be left out of the next sync.
TEST(VLFileTest, SynchronizeSyncsEveryChangeOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    ASSERT_TRUE(VLFile::createFileAtPath(path));
    const auto file = VLFile::createWithPath(path);
    ASSERT_TRUE(file);
    // Counts by difference, so syncs made by earlier tests or steps do not matter. The result is
    // the number of fsync calls that one synchronize() caused.
    const auto syncs = [&file] {
        const int before = g_fsyncs;
        EXPECT_TRUE(file->synchronize());
        return g_fsyncs - before;
    };
    // Just opened: what an earlier writer left may not be on the disk yet.
    EXPECT_EQ(syncs(), 1);
    // Nothing has changed since the sync just before, so no second fsync may be issued.
    EXPECT_EQ(syncs(), 0);
    // One entry for each kind of change: sequential, in pieces, at a position, as an integer, and
    // a change of length without any data. A new way to change the file belongs in this list, or a
    // sync missed after it would go unnoticed.
    const std::vector<std::pair<const char *, std::function<bool()>>> changes{
        {"writeData", [&file] { return file->writeData(QByteArrayLiteral("abcd")); }},
        {"writeDataPieces", [&file] { return file->writeDataPieces({QByteArrayView("ef"), QByteArrayView("gh")}); }},
        {"writeDataToPosition", [&file] { return file->writeDataToPosition(QByteArrayLiteral("x"), 2); }},
        {"writeIntValue", [&file] { return file->writeIntValue(7, 0); }},
        {"setLength", [&file] { return file->setLength(3); }},
    };
    // The count of 1 shows that the change marked the file as needing a sync, and the 0 that the
    // sync cleared the mark again.
    for (const auto &[name, change] : changes) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(change());
        EXPECT_EQ(syncs(), 1);
        EXPECT_EQ(syncs(), 0);
    }
    // Opened again on the same object: synced again.
    ASSERT_TRUE(file->setPath(dir.filePath(QStringLiteral("g"))));
    ASSERT_TRUE(file->writeData(QByteArrayLiteral("z")));
    EXPECT_EQ(syncs(), 1);
}

// After close() each call must fail cleanly rather than use the old descriptor number, which the
// system may already have given to another file. Failure shows as -1 for reads and length, false
// for the rest, and 0 for the type code. A second close() and a rename through setPath() count as
// failures too.
TEST(VLFileTest, ClosedFileRefusesEveryOperation)
{
    const QString dir = ZarvoTest::makeTempDir();
    ZarvoTest::writeFile(dir + "/f", "abc");
    auto file = VLFile::createWithPath(dir + "/f");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->close());
    EXPECT_FALSE(file->isOpen());
    VLError error;
    char c;
    EXPECT_EQ(file->readBuffer(&c, 1, &error), -1);
    EXPECT_EQ(error.code(), -EBADF);
    EXPECT_FALSE(file->writeData("x", &error));
    EXPECT_FALSE(file->writeDataPieces({"x", "y"}, &error));
    EXPECT_EQ(file->length(&error), -1);
    EXPECT_FALSE(file->synchronize(&error));
    EXPECT_FALSE(file->close(&error));
    EXPECT_FALSE(file->setPath(dir + "/g", &error));
    EXPECT_EQ(file->typeCode(), 0u);
    EXPECT_EQ(ZarvoTest::readFile(dir + "/f"), "abc");
}

// === Creating ===============================================================================

TEST(VLFileTest, CreateFileNeverTouchesAnExistingFile)
{
    const QString dir = ZarvoTest::makeTempDir();
    ZarvoTest::writeFile(dir + "/exists.wav", "keep me");
    VLError error;
    // The refusal must leave the contents alone, so the file is read again below: creating must
    // neither truncate nor reuse what is there.
    EXPECT_FALSE(VLFile::createFileAtPath(dir + "/exists.wav", &error));
    EXPECT_EQ(error.domain(), posixDomain());
    EXPECT_EQ(error.code(), -EEXIST);
    EXPECT_EQ(error.action(), "Creating the file");
    EXPECT_TRUE(error.failureReason().contains(dir + "/exists.wav"));
    EXPECT_EQ(ZarvoTest::readFile(dir + "/exists.wav"), "keep me");

    EXPECT_TRUE(VLFile::createFileAtPath(dir + "/new.wav"));
    EXPECT_EQ(QFileInfo(dir + "/new.wav").size(), 0);
    // Parent folders are not made on the way, unlike with createDirectoryAtPath, so a missing one
    // gives -ENOENT.
    EXPECT_FALSE(VLFile::createFileAtPath(dir + "/no/such/folder.wav", &error));
    EXPECT_EQ(error.code(), -ENOENT);
}

TEST(VLFileTest, CreateDirectoryMakesIntermediatesAndAcceptsAnExistingFolder)
{
    const QString dir = ZarvoTest::makeTempDir();
    EXPECT_TRUE(VLFile::createDirectoryAtPath(dir + "/a/b/c/"));
    EXPECT_TRUE(VLFile::directoryExistsAtPath(dir + "/a/b/c"));
    // A folder that already exists counts as success, so callers need not check first. The next
    // line reaches a/b/d through a doubled slash and a "..", with only the last folder still to be
    // made.
    EXPECT_TRUE(VLFile::createDirectoryAtPath(dir + "/a/b/c"));
    EXPECT_TRUE(VLFile::createDirectoryAtPath(dir + "/a//b/../b/d"));
    EXPECT_TRUE(VLFile::directoryExistsAtPath(dir + "/a/b/d"));

    ZarvoTest::writeFile(dir + "/file", "x");
    VLError error;
    // An existing file in the way is not accepted as the folder and must not be replaced. The
    // reason is -ENOTDIR, not -EEXIST, which tells this case apart from a name that is merely
    // taken.
    EXPECT_FALSE(VLFile::createDirectoryAtPath(dir + "/file", &error));
    EXPECT_EQ(error.code(), -ENOTDIR);
    EXPECT_TRUE(error.failureReason().contains(dir + "/file"));
    EXPECT_FALSE(VLFile::createDirectoryAtPath(dir + "/file/below", &error));
    EXPECT_EQ(ZarvoTest::readFile(dir + "/file"), "x");
}

TEST(VLFileTest, ExistenceLengthAndDates)
{
    const QString dir = ZarvoTest::makeTempDir();
    ZarvoTest::writeFile(dir + "/f", pattern(1234, 5));
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(dir + "/dangling").constData()), 0);
    // Starts as true so that the first check proves the function really stores false. For a path
    // with nothing there the flag must be set to false as well, not left at its earlier value.
    bool isDirectory = true;
    EXPECT_TRUE(VLFile::existsAtPath(dir + "/f", &isDirectory));
    EXPECT_FALSE(isDirectory);
    EXPECT_TRUE(VLFile::existsAtPath(dir, &isDirectory));
    EXPECT_TRUE(isDirectory);
    EXPECT_FALSE(VLFile::existsAtPath(dir + "/nothing", &isDirectory));
    EXPECT_FALSE(isDirectory);
    // Existence follows links, so a link whose target is missing counts as not there, although the
    // link itself is an entry in the folder.
    EXPECT_FALSE(VLFile::existsAtPath(dir + "/dangling"));
    EXPECT_FALSE(VLFile::existsAtPath(QString()));
    EXPECT_FALSE(VLFile::directoryExistsAtPath(dir + "/f"));

    EXPECT_EQ(VLFile::lengthOfFileAtPath(dir + "/f"), 1234);
    VLError error;
    // Zero is also the length of an empty file, so only the error tells a missing file from an
    // empty one.
    EXPECT_EQ(VLFile::lengthOfFileAtPath(dir + "/nothing", &error), 0);
    EXPECT_EQ(error.code(), -ENOENT);

    // A known modification time, to the millisecond.
    const struct timespec times[2] = {{1000000000, 0}, {1234567890, 123456789}};
    // The first entry is the access time, the second the modification time. 1234567890 s and
    // 123456789 ns become 1234567890123 ms, with the rest of the nanoseconds dropped.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(dir + "/f").constData(), times, 0), 0);
    const QDateTime modified = VLFile::modificationDateOfFileAtPath(dir + "/f");
    EXPECT_EQ(modified.toMSecsSinceEpoch(), qint64(1234567890123));
    EXPECT_EQ(modified, VLFile::modificationDateOfFileAtPath(dir + "/f"));
    const QDateTime created = VLFile::creationDateOfFileAtPath(dir + "/f");
    EXPECT_TRUE(created.isValid());
    // Birth time where recorded (now, not the back-dated mtime), else the mtime.
    EXPECT_TRUE(created == modified || qAbs(created.secsTo(QDateTime::currentDateTime())) < 3600);
    EXPECT_FALSE(VLFile::modificationDateOfFileAtPath(dir + "/nothing", &error).isValid());
    EXPECT_EQ(error.code(), -ENOENT);
    EXPECT_FALSE(VLFile::creationDateOfFileAtPath(dir + "/nothing").isValid());
}

// === Moving =================================================================================

TEST(VLFileTest, MoveNeverReplacesAnExistingItem)
{
    // The same expectations run twice: once with the kernel's own rename that refuses to replace,
    // and once with that call reported as unsupported, so the fallback has to give the same
    // results and the same errors.
    for (bool fallback : {false, true}) {
        SCOPED_TRACE(fallback ? "volume refusing RENAME_NOREPLACE" : "renameat2");
        VLFileTesting::setRenameNoReplaceUnsupported(fallback);
        const QString dir = ZarvoTest::makeTempDir();
        ZarvoTest::writeFile(dir + "/a.wav", pattern(4096, 1));
        ZarvoTest::writeFile(dir + "/b.wav", pattern(100, 2));
        ZarvoTest::writeFile(dir + "/._a.wav", pattern(10, 3));
        ASSERT_TRUE(QDir().mkpath(dir + "/folder"));
        ZarvoTest::writeFile(dir + "/folder/inside", pattern(7, 4));
        ASSERT_TRUE(QDir().mkpath(dir + "/emptyfolder"));
        const QStringList before = describeTree(dir);

        struct Row {
            const char *from;
            const char *to;
        };
        // Includes pairs that a plain rename() would carry out: a file onto another file, and a
        // folder onto an empty folder. Both would destroy the destination without a word, so each
        // must give -EEXIST here.
        const Row rows[] = {
            {"a.wav", "b.wav"},         {"a.wav", "folder"},     {"folder", "b.wav"},
            {"folder", "emptyfolder"},  {"emptyfolder", "folder"}, {"a.wav", "emptyfolder"},
        };
        for (const Row &row : rows) {
            VLError error;
            EXPECT_FALSE(VLFile::movePath(dir + "/" + row.from, dir + "/" + row.to, &error))
                << row.from << " -> " << row.to;
            EXPECT_EQ(error.domain(), posixDomain());
            EXPECT_EQ(error.code(), -EEXIST) << row.from << " -> " << row.to;
            EXPECT_EQ(error.action(), "Moving the file");
            EXPECT_TRUE(error.failureReason().contains(dir + "/" + row.to))
                << error.failureReason().toStdString();
        }
        // Compares the whole folder, so a source moved halfway, a lost sidecar or a leftover
        // helper file would show up as well.
        EXPECT_EQ(describeTree(dir), before);

        // Onto a free name both work, the sidecar included.
        EXPECT_TRUE(VLFile::movePath(dir + "/a.wav", dir + "/c.wav"));
        EXPECT_EQ(ZarvoTest::readFile(dir + "/c.wav"), pattern(4096, 1));
        EXPECT_EQ(ZarvoTest::readFile(dir + "/._c.wav"), pattern(10, 3));
        EXPECT_FALSE(VLFile::existsAtPath(dir + "/a.wav"));
        EXPECT_FALSE(VLFile::existsAtPath(dir + "/._a.wav"));
        EXPECT_TRUE(VLFile::movePath(dir + "/folder", dir + "/folder2"));
        EXPECT_EQ(ZarvoTest::readFile(dir + "/folder2/inside"), pattern(7, 4));
        VLError error;
        EXPECT_FALSE(VLFile::movePath(dir + "/gone", dir + "/x", &error));
        EXPECT_EQ(error.code(), -ENOENT);
        // A missing source and a missing destination folder both give -ENOENT. The path in the
        // reason is what tells them apart: here the source, below the destination.
        EXPECT_TRUE(error.failureReason().contains(dir + "/gone"));
        EXPECT_FALSE(VLFile::movePath(dir + "/b.wav", dir + "/nofolder/b.wav", &error));
        EXPECT_EQ(error.code(), -ENOENT);
        EXPECT_TRUE(error.failureReason().contains(dir + "/nofolder/b.wav"));
        EXPECT_EQ(ZarvoTest::readFile(dir + "/b.wav"), pattern(100, 2));
    }
    // The switch is process-wide, so later tests would keep running on the fallback if it stayed
    // on.
    VLFileTesting::setRenameNoReplaceUnsupported(false);
}

TEST(VLFileTest, MoveAcrossFileSystemsCarriesFilesFoldersAndSidecars)
{
    auto other = otherVolumeDir();
    if (!other)
        GTEST_SKIP() << "no second file system (/dev/shm) to move to";
    const QString home = ZarvoTest::makeTempDir();
    // Attributes can only arrive if both file systems store them, so the type code is set and
    // checked only when both probes succeed.
    const bool xattrs = supportsUserXattrs(home) && supportsUserXattrs(other->path());

    // A file with its sidecar, its codes and its times, there and back.
    ZarvoTest::writeFile(home + "/kick.wav", pattern(300000, 9));
    ZarvoTest::writeFile(home + "/._kick.wav", pattern(82, 10));
    ASSERT_EQ(::chmod(QFile::encodeName(home + "/kick.wav").constData(), 0640), 0);
    const struct timespec times[2] = {{1500000000, 0}, {1500000000, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(home + "/kick.wav").constData(), times, 0), 0);
    if (xattrs) {
        ASSERT_TRUE(VLFile::setTypeCode(VLFourCC("WAVE"), home + "/kick.wav"));
    }
    // Read before the move, since the original is gone afterwards.
    const QDateTime modified = VLFile::modificationDateOfFileAtPath(home + "/kick.wav");

    const QString away = other->path() + "/kick.wav";
    VLError error;
    // A rename cannot cross file systems, so the contents, times, mode and attributes have to be
    // carried over one by one before the source is removed. The checks below go through them in
    // turn.
    ASSERT_TRUE(VLFile::movePath(home + "/kick.wav", away, &error)) << error.description().toStdString();
    EXPECT_FALSE(VLFile::existsAtPath(home + "/kick.wav"));
    EXPECT_FALSE(VLFile::existsAtPath(home + "/._kick.wav"));
    EXPECT_EQ(ZarvoTest::readFile(away), pattern(300000, 9));
    EXPECT_EQ(ZarvoTest::readFile(other->path() + "/._kick.wav"), pattern(82, 10));
    EXPECT_EQ(VLFile::modificationDateOfFileAtPath(away), modified);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(away).constData(), &st), 0);
    // The mask removes the file type and leaves the permission bits. 0640 differs from the usual
    // default of 0644, so a copy made with default permissions would be noticed.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (xattrs) {
        EXPECT_EQ(VLFile::typeCodeAtPath(away), VLFourCC("WAVE"));
    }
    // Moving back under another name shows that the sidecar takes the new name too and becomes
    // ._back.wav.
    ASSERT_TRUE(VLFile::movePath(away, home + "/back.wav", &error)) << error.description().toStdString();
    EXPECT_EQ(ZarvoTest::readFile(home + "/back.wav"), pattern(300000, 9));
    EXPECT_EQ(ZarvoTest::readFile(home + "/._back.wav"), pattern(82, 10));
    EXPECT_FALSE(VLFile::existsAtPath(away));

    // A folder tree.
    makeTree(home + "/tree");
    // A folder's sidecar lies next to the folder, not inside it, so describeTree() of the tree
    // does not cover it and it is checked separately.
    ZarvoTest::writeFile(home + "/._tree", "folder sidecar");
    const QStringList tree = describeTree(home + "/tree");
    ASSERT_TRUE(VLFile::movePath(home + "/tree", other->path() + "/tree", &error))
        << error.description().toStdString();
    EXPECT_FALSE(VLFile::existsAtPath(home + "/tree"));
    EXPECT_EQ(describeTree(other->path() + "/tree"), tree);
    EXPECT_EQ(ZarvoTest::readFile(other->path() + "/._tree"), "folder sidecar");
    EXPECT_FALSE(VLFile::existsAtPath(home + "/._tree"));

    // Across volumes too an existing destination is never replaced.
    ZarvoTest::writeFile(home + "/other.wav", "mine");
    ZarvoTest::writeFile(other->path() + "/other.wav", "theirs");
    EXPECT_FALSE(VLFile::movePath(home + "/other.wav", other->path() + "/other.wav", &error));
    EXPECT_EQ(error.code(), -EEXIST);
    EXPECT_EQ(ZarvoTest::readFile(home + "/other.wav"), "mine");
    EXPECT_EQ(ZarvoTest::readFile(other->path() + "/other.wav"), "theirs");
}

TEST(VLFileTest, MoveAcrossFileSystemsThatFailsHalfWayLeavesTheSourceAlone)
{
    auto other = otherVolumeDir();
    if (!other)
        GTEST_SKIP() << "no second file system (/dev/shm) to move to";
    const QString home = ZarvoTest::makeTempDir();
    makeTree(home + "/tree");
    // A pipe cannot be copied: the copy stops part-way through the tree.
    ASSERT_EQ(::mkfifo(QFile::encodeName(home + "/tree/sub/zz-pipe").constData(), 0600), 0);
    // Taken after the pipe was added, so the comparison at the end includes the pipe itself.
    const QStringList before = describeTree(home + "/tree");
    VLError error;
    // The source may be deleted only after the entire copy has succeeded, and whatever was copied
    // before the failure must be removed again. The reason names the pipe inside the tree, not the
    // tree that was asked for.
    EXPECT_FALSE(VLFile::movePath(home + "/tree", other->path() + "/tree", &error));
    EXPECT_EQ(error.code(), -EOPNOTSUPP);
    EXPECT_TRUE(error.failureReason().contains(home + "/tree/sub/zz-pipe"));
    EXPECT_FALSE(VLFile::existsAtPath(other->path() + "/tree")) << "partial copy left behind";
    EXPECT_EQ(describeTree(home + "/tree"), before);
}

TEST(VLFileTest, CaseOnlyRenameOnlyWhenBothNamesAreTheSameFile)
{
    const QString dir = ZarvoTest::makeTempDir();
    // A free new spelling.
    ZarvoTest::writeFile(dir + "/kick.WAV", pattern(64, 1));
    ZarvoTest::writeFile(dir + "/._kick.WAV", "fork");
    EXPECT_TRUE(VLFile::movePath(dir + "/kick.WAV", dir + "/kick.wav"));
    // A single entry shows two things: the old spelling is gone, and a sidecar whose file is
    // present is not listed.
    EXPECT_EQ(VLFile::contentsOfDirectoryAtPath(dir), QStringList{"kick.wav"});
    EXPECT_EQ(ZarvoTest::readFile(dir + "/._kick.wav"), "fork");

    // Both spellings name one file (as on a case-insensitive volume; here a hard link).
    ASSERT_EQ(::link(QFile::encodeName(dir + "/kick.wav").constData(),
                     QFile::encodeName(dir + "/KICK.wav").constData()),
              0);
    // POSIX rename() does nothing and reports success when both names are links to one file, so a
    // plain call would leave both spellings in place. Only the new one may remain, as the listing
    // confirms.
    EXPECT_TRUE(VLFile::movePath(dir + "/kick.wav", dir + "/KICK.wav"));
    EXPECT_EQ(VLFile::contentsOfDirectoryAtPath(dir), QStringList{"KICK.wav"});
    EXPECT_EQ(ZarvoTest::readFile(dir + "/KICK.wav"), pattern(64, 1));
    EXPECT_EQ(ZarvoTest::readFile(dir + "/._KICK.wav"), "fork");

    // Two different files that differ in case only: nothing moves.
    ZarvoTest::writeFile(dir + "/snare.wav", "lower");
    // Two separate files need a case-sensitive file system; elsewhere this write would replace the
    // contents of the first. As they are not the same file, the difference in case earns no
    // exception from the rule against replacing.
    ZarvoTest::writeFile(dir + "/Snare.wav", "upper");
    VLError error;
    EXPECT_FALSE(VLFile::movePath(dir + "/snare.wav", dir + "/Snare.wav", &error));
    EXPECT_EQ(error.code(), -EEXIST);
    EXPECT_EQ(ZarvoTest::readFile(dir + "/snare.wav"), "lower");
    EXPECT_EQ(ZarvoTest::readFile(dir + "/Snare.wav"), "upper");
}

TEST(VLFileTest, SidecarThatCannotFollowKeepsThePairTogether)
{
    const QString dir = ZarvoTest::makeTempDir();
    ZarvoTest::writeFile(dir + "/a.sd2", "audio");
    ZarvoTest::writeFile(dir + "/._a.sd2", "resources");
    // The name b.sd2 is free, but its sidecar's name is taken. Moving only the audio would part it
    // from its own sidecar and attach it to this stale one.
    ZarvoTest::writeFile(dir + "/._b.sd2", "a stale fork of nothing");
    VLError error;
    EXPECT_FALSE(VLFile::movePath(dir + "/a.sd2", dir + "/b.sd2", &error));
    EXPECT_EQ(error.code(), -EEXIST);
    // The reason must name the sidecar's path, since b.sd2 itself does not exist and naming it
    // would mislead the user.
    EXPECT_TRUE(error.failureReason().contains(dir + "/._b.sd2"));
    EXPECT_EQ(ZarvoTest::readFile(dir + "/a.sd2"), "audio");
    EXPECT_EQ(ZarvoTest::readFile(dir + "/._a.sd2"), "resources");
    EXPECT_FALSE(VLFile::existsAtPath(dir + "/b.sd2"));
    EXPECT_EQ(ZarvoTest::readFile(dir + "/._b.sd2"), "a stale fork of nothing");

    // Copying: a copy without its fork is not made.
    EXPECT_FALSE(VLFile::copyPath(dir + "/a.sd2", dir + "/b.sd2", &error));
    EXPECT_FALSE(VLFile::existsAtPath(dir + "/b.sd2"));
    EXPECT_EQ(ZarvoTest::readFile(dir + "/._b.sd2"), "a stale fork of nothing");
}

TEST(VLFileTest, SetPathRenamesTheOpenFileAndKeepsTheHandle)
{
    const QString dir = ZarvoTest::makeTempDir();
    ZarvoTest::writeFile(dir + "/00", "head");
    ZarvoTest::writeFile(dir + "/._00", "fork");
    ZarvoTest::writeFile(dir + "/taken", "other");
    auto file = VLFile::createWithPath(dir + "/00");
    ASSERT_NE(file, nullptr);
    VLError error;
    // A refused rename must leave the object as it was: still open, and path() still giving the
    // old name. The successful rename below starts from that state.
    EXPECT_FALSE(file->setPath(dir + "/taken", &error));
    EXPECT_EQ(error.code(), -EEXIST);
    EXPECT_EQ(file->path(), dir + "/00");
    EXPECT_EQ(ZarvoTest::readFile(dir + "/taken"), "other");

    ASSERT_TRUE(file->setPath(dir + "/renamed.wav", &error)) << error.description().toStdString();
    EXPECT_EQ(file->path(), dir + "/renamed.wav");
    // Appending without opening the file again shows that the handle still belongs to the renamed
    // file: "head" becomes "head+tail" under the new name.
    EXPECT_TRUE(file->moveToEnd());
    EXPECT_TRUE(file->writeData("+tail"));
    EXPECT_EQ(ZarvoTest::readFile(dir + "/renamed.wav"), "head+tail");
    EXPECT_EQ(ZarvoTest::readFile(dir + "/._renamed.wav"), "fork");
    EXPECT_FALSE(VLFile::existsAtPath(dir + "/00"));
}

// Across volumes the handle must follow the copy, not the removed original.
TEST(VLFileTest, SetPathAcrossFileSystemsKeepsWritingTheMovedFile)
{
    auto other = otherVolumeDir();
    if (!other)
        GTEST_SKIP() << "no second file system (/dev/shm) to move to";
    const QString dir = ZarvoTest::makeTempDir();
    ZarvoTest::writeFile(dir + "/renamed.wav", "head+tail");
    ZarvoTest::writeFile(dir + "/._renamed.wav", "fork");
    auto file = VLFile::createWithPath(dir + "/renamed.wav");
    ASSERT_NE(file, nullptr);
    VLError error;
    ASSERT_TRUE(file->setPath(other->path() + "/moved.wav", &error)) << error.description().toStdString();
    EXPECT_TRUE(file->isWritable());
    // A handle still on the original would write into a file that no longer has a name, and
    // moved.wav would go on reading "head+tail".
    EXPECT_TRUE(file->writeDataToPosition("HEAD", 0));
    EXPECT_TRUE(file->synchronize());
    EXPECT_EQ(ZarvoTest::readFile(other->path() + "/moved.wav"), "HEAD+tail");
    EXPECT_EQ(ZarvoTest::readFile(other->path() + "/._moved.wav"), "fork");
    EXPECT_FALSE(VLFile::existsAtPath(dir + "/renamed.wav"));
    EXPECT_FALSE(VLFile::existsAtPath(dir + "/._renamed.wav"));
}

// === Copying and deleting ===================================================================

TEST(VLFileTest, CopyNeverOverwritesAndCopiesTreesWhole)
{
    const QString dir = ZarvoTest::makeTempDir();
    makeTree(dir + "/tree");
    ZarvoTest::writeFile(dir + "/file", "source");
    ZarvoTest::writeFile(dir + "/existing", "destination");
    ASSERT_TRUE(QDir().mkpath(dir + "/existingFolder"));
    const QStringList before = describeTree(dir);

    struct Row {
        const char *from;
        const char *to;
        int errnoValue;
    };
    // Existing destinations are refused in each pairing of file and folder. Copying a tree into
    // its own subfolder gives -EINVAL, because the copy would keep finding its own output as new
    // input.
    const Row rows[] = {
        {"file", "existing", EEXIST},
        {"file", "existingFolder", EEXIST},
        {"tree", "existingFolder", EEXIST},
        {"tree", "existing", EEXIST},
        {"tree", "tree/sub/copy", EINVAL}, // into itself
        {"missing", "elsewhere", ENOENT},
        {"file", "no/such/folder", ENOENT},
    };
    for (const Row &row : rows) {
        VLError error;
        EXPECT_FALSE(VLFile::copyPath(dir + "/" + row.from, dir + "/" + row.to, &error))
            << row.from << " -> " << row.to;
        EXPECT_EQ(error.code(), -row.errnoValue) << row.from << " -> " << row.to;
        EXPECT_EQ(error.action(), "Copying the file");
        EXPECT_TRUE(error.failureReason().contains(dir + "/")) << error.failureReason().toStdString();
    }
    // No refused copy may leave anything behind, not even an empty destination.
    EXPECT_EQ(describeTree(dir), before);

    EXPECT_TRUE(VLFile::copyPath(dir + "/tree", dir + "/copy"));
    EXPECT_EQ(describeTree(dir + "/copy"), describeTree(dir + "/tree"));
    // The link must arrive as a link. describeTree() shows that as well, but this line states it
    // directly.
    EXPECT_TRUE(QFileInfo(dir + "/copy/link").isSymLink());
    EXPECT_TRUE(VLFile::copyPath(dir + "/tree/one.wav", dir + "/one-copy.wav"));
    EXPECT_EQ(ZarvoTest::readFile(dir + "/._one-copy.wav"), pattern(300, 2));
    EXPECT_EQ(ZarvoTest::readFile(dir + "/tree/one.wav"), pattern(70000, 1));
}

TEST(VLFileTest, CopiesOfSparseFilesKeepEveryByte)
{
    const QString dir = ZarvoTest::makeTempDir();
    ASSERT_TRUE(VLFile::createFileAtPath(dir + "/sparse"));
    auto file = VLFile::createWithPath(dir + "/sparse");
    ASSERT_NE(file, nullptr);
    // Data, a hole, data, and a hole that runs to the end.
    ASSERT_TRUE(file->writeDataToPosition(pattern(5000, 1), 0));
    // The second block starts at 3 MiB, so the file is data up to 5000, a hole to 3145728, data to
    // 3152728, then a hole to 8388608. The data sizes are not multiples of 4096, so the edges of
    // the data fall inside blocks.
    ASSERT_TRUE(file->writeDataToPosition(pattern(7000, 2), 3 << 20));
    // The last hole has no data after it, so a copy that handled only the data parts would come
    // out too short.
    ASSERT_TRUE(file->setLength(8 << 20));
    ASSERT_TRUE(file->close());
    const QByteArray original = ZarvoTest::readFile(dir + "/sparse");
    ASSERT_EQ(original.size(), 8 << 20);

    EXPECT_TRUE(VLFile::copyPath(dir + "/sparse", dir + "/copy"));
    // The comparison is wrapped in EXPECT_TRUE so that a mismatch does not print two arrays of 8
    // MiB.
    EXPECT_TRUE(ZarvoTest::readFile(dir + "/copy") == original);
    if (auto other = otherVolumeDir()) {
        EXPECT_TRUE(VLFile::movePath(dir + "/copy", other->path() + "/moved"));
        EXPECT_TRUE(ZarvoTest::readFile(other->path() + "/moved") == original);
    }
}

TEST(VLFileTest, DeleteRemovesTreesWithoutFollowingLinks)
{
    const QString dir = ZarvoTest::makeTempDir();
    ASSERT_TRUE(QDir().mkpath(dir + "/outside"));
    ZarvoTest::writeFile(dir + "/outside/precious", "keep");
    makeTree(dir + "/tree");
    ASSERT_EQ(::symlink(QFile::encodeName(dir + "/outside").constData(),
                        QFile::encodeName(dir + "/tree/sub/to-outside").constData()),
              0);
    ZarvoTest::writeFile(dir + "/._tree", "fork");
    // The tree contains a link to the folder outside. Deleting has to remove the link itself;
    // walking through it would delete "precious", which is read back below.
    EXPECT_TRUE(VLFile::deleteFileAtPath(dir + "/tree"));
    EXPECT_FALSE(VLFile::existsAtPath(dir + "/tree"));
    EXPECT_FALSE(VLFile::existsAtPath(dir + "/._tree"));
    EXPECT_EQ(ZarvoTest::readFile(dir + "/outside/precious"), "keep");

    // A link to a folder, even written with a trailing slash, is removed, not emptied.
    ASSERT_EQ(::symlink(QFile::encodeName(dir + "/outside").constData(),
                        QFile::encodeName(dir + "/linkdir").constData()),
              0);
    // With a trailing slash the system resolves the link and means the folder behind it, so the
    // slash has to be dropped before the path is examined.
    EXPECT_TRUE(VLFile::deleteFileAtPath(dir + "/linkdir/"));
    EXPECT_FALSE(QFileInfo(dir + "/linkdir").isSymLink());
    EXPECT_EQ(ZarvoTest::readFile(dir + "/outside/precious"), "keep");

    ZarvoTest::writeFile(dir + "/f.wav", "x");
    EXPECT_TRUE(VLFile::deleteFileAtPath(dir + "/f.wav"));
    EXPECT_FALSE(VLFile::existsAtPath(dir + "/f.wav"));
    VLError error;
    // Deleting what is already gone is reported as an error. Callers that do not mind can
    // recognise it with isNotFoundError().
    EXPECT_FALSE(VLFile::deleteFileAtPath(dir + "/f.wav", &error));
    EXPECT_EQ(error.code(), -ENOENT);
    EXPECT_EQ(error.action(), "Deleting the file");
    EXPECT_TRUE(VLFile::isNotFoundError(error));
}

TEST(VLFileTest, EmptyDirectoryKeepsTheFolder)
{
    const QString dir = ZarvoTest::makeTempDir();
    makeTree(dir + "/Undo");
    ZarvoTest::writeFile(dir + "/Undo/.hidden", "h");
    EXPECT_TRUE(VLFile::emptyDirectoryAtPath(dir + "/Undo"));
    EXPECT_TRUE(VLFile::directoryExistsAtPath(dir + "/Undo"));
    // Hidden and system entries are asked for explicitly; otherwise a remaining dot file, sidecar
    // or broken link would go unseen and the folder would look empty.
    EXPECT_TRUE(QDir(dir + "/Undo").entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty());
    // Emptying an empty folder succeeds, whereas a missing folder, tried next, is an error and not
    // quietly accepted.
    EXPECT_TRUE(VLFile::emptyDirectoryAtPath(dir + "/Undo"));
    VLError error;
    EXPECT_FALSE(VLFile::emptyDirectoryAtPath(dir + "/Absent", &error));
    EXPECT_EQ(error.code(), -ENOENT);
    EXPECT_TRUE(error.failureReason().contains(dir + "/Absent"));
}

TEST(VLFileTest, TrashKeepsToTheTemporaryHome)
{
    const QString dir = ZarvoTest::makeTempDir();
    ZarvoTest::writeFile(dir + "/trash-me.wav", "bye");
    ZarvoTest::writeFile(dir + "/._trash-me.wav", "fork");
    const QString trash = VLPaths::dataHome() + "/Trash/files";
    // Has to pass before anything is trashed, so the test stops here rather than put files in the
    // real trash of whoever runs it.
    ASSERT_TRUE(trash.startsWith(ZarvoTest::home()));
    EXPECT_TRUE(VLFile::trashPath(dir + "/trash-me.wav"));
    EXPECT_FALSE(VLFile::existsAtPath(dir + "/trash-me.wav"));
    EXPECT_FALSE(VLFile::existsAtPath(dir + "/._trash-me.wav"));
    EXPECT_EQ(ZarvoTest::readFile(trash + "/trash-me.wav"), "bye");
    VLError error;
    EXPECT_FALSE(VLFile::trashPath(dir + "/trash-me.wav", &error));
    EXPECT_FALSE(error.isNull());
    EXPECT_TRUE(error.failureReason().contains(dir + "/trash-me.wav"));
}

// === Listing ================================================================================

TEST(VLFileTest, ListingIsCaseInsensitiveWithByteOrderBreakingTies)
{
    // Needs a case-sensitive file system, since "A" and "a" have to exist side by side.
    const QString dir = ZarvoTest::makeTempDir();
    for (const char *name : {"b", "A", "a", "B", "_x", "10", "9", "Zed", "älter", "._a"})
        ZarvoTest::writeFile(dir + "/" + QString::fromUtf8(name), "x");
    ASSERT_TRUE(QDir().mkpath(dir + "/folder"));
    ZarvoTest::writeFile(dir + "/._orphan", "a fork whose file is gone");
    // Names compare in lower case, one character at a time: "_" comes before "a", "10" before "9",
    // and "ä" after "z". Names equal apart from case fall back to byte order, so "A" (0x41)
    // precedes "a" (0x61). "._a" is left out because "a" exists, while "._orphan" has no file and
    // is listed.
    const QStringList expected = {"._orphan", "10", "9", "_x", "A", "a", "B", "b", "folder", "Zed", QString::fromUtf8("älter")};
    EXPECT_EQ(VLFile::contentsOfDirectoryAtPath(dir), expected);

    VLError error;
    EXPECT_TRUE(VLFile::contentsOfDirectoryAtPath(dir + "/absent", &error).isEmpty());
    EXPECT_EQ(error.code(), -ENOENT);
    EXPECT_TRUE(VLFile::contentsOfDirectoryAtPath(dir + "/absent").isEmpty());
}

// === Type and creator codes =================================================================

TEST(VLFileTest, TypeAndCreatorCodesRoundTripAndKeepTheOtherFinderBytes)
{
    const QString dir = ZarvoTest::makeTempDir();
    if (!supportsUserXattrs(dir))
        GTEST_SKIP() << "the temporary file system keeps no user extended attributes";
    const QString path = dir + "/s.aif";
    ZarvoTest::writeFile(path, "FORM");
    // Zero stands for no code, so a file without the attribute is not an error.
    EXPECT_EQ(VLFile::typeCodeAtPath(path), 0u);
    EXPECT_EQ(VLFile::creatorCodeAtPath(path), 0u);

    // The flags and location in the other bytes must survive.
    QByteArray info(32, 0);
    // Each byte from 8 on holds its own index, so one that was moved or cleared is easy to spot.
    // The first eight stay zero because the two codes go there.
    for (int i = 8; i < 32; ++i)
        info[i] = char(i);
    ASSERT_EQ(::setxattr(QFile::encodeName(path).constData(), "user.com.apple.FinderInfo", info.constData(), 32, 0), 0);
    // Each setter changes only its own four bytes: the type lies in bytes 0 to 3 and the creator
    // in 4 to 7. The setter must therefore read the stored 32 bytes, change its part and write
    // them all back.
    EXPECT_TRUE(VLFile::setTypeCode(VLFourCC("AIFF"), path));
    EXPECT_TRUE(VLFile::setCreatorCode(VLFourCC("Zrvo"), path));
    EXPECT_EQ(VLFile::typeCodeAtPath(path), VLFourCC("AIFF"));
    EXPECT_EQ(VLFile::creatorCodeAtPath(path), VLFourCC("Zrvo"));
    char stored[64];
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), "user.com.apple.FinderInfo", stored, sizeof stored);
    ASSERT_EQ(n, 32);
    EXPECT_EQ(QByteArray(stored, 8), "AIFFZrvo"); // big-endian four-character codes
    EXPECT_EQ(QByteArray(stored + 8, 24), info.mid(8));

    auto file = VLFile::createWithPath(path);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->typeCode(), VLFourCC("AIFF"));
    EXPECT_EQ(file->creatorCode(), VLFourCC("Zrvo"));

    // A copy carries the codes.
    ASSERT_TRUE(VLFile::copyPath(path, dir + "/copy.aif"));
    EXPECT_EQ(VLFile::typeCodeAtPath(dir + "/copy.aif"), VLFourCC("AIFF"));

    // Clearing every byte removes the attribute.
    ZarvoTest::writeFile(dir + "/t", "");
    EXPECT_TRUE(VLFile::setTypeCode(VLFourCC("WAVE"), dir + "/t"));
    // The type was the only part that was not zero, so clearing it leaves 32 zero bytes and the
    // attribute is removed instead of being stored empty.
    EXPECT_TRUE(VLFile::setTypeCode(0, dir + "/t"));
    EXPECT_LT(::getxattr(QFile::encodeName(dir + "/t").constData(), "user.com.apple.FinderInfo", stored, sizeof stored), 0);
    EXPECT_EQ(errno, ENODATA);

    VLError error;
    EXPECT_FALSE(VLFile::setTypeCode(VLFourCC("WAVE"), dir + "/missing", &error));
    EXPECT_EQ(error.code(), -ENOENT);
    EXPECT_EQ(VLFile::typeCodeAtPath(dir + "/missing"), 0u);
}

// === Paths ==================================================================================

TEST(VLFileTest, ConformAndSidecarPaths)
{
    const QString home = VLPaths::home();
    const QString cwd = QDir::currentPath();
    struct Row {
        QString in;
        QString conformed;
        QString sidecar;
    };
    // conformPath() expands "~", makes the path absolute against the current folder and resolves
    // "." and "..". The sidecar path only expands "~", drops a trailing slash and puts "._" before
    // the last name, so "/a//b/./c/" becomes "/a//b/./._c". An empty path stays empty in both and
    // does not turn into the current folder.
    const Row rows[] = {
        {"~/Music/../Samples/kick.wav", home + "/Samples/kick.wav", home + "/Music/../Samples/._kick.wav"},
        {"/a//b/./c/", "/a/b/c", "/a//b/./._c"},
        {"rel/x.aif", cwd + "/rel/x.aif", "rel/._x.aif"},
        {"x.aif", cwd + "/x.aif", "._x.aif"},
        {"~", home, home.left(home.lastIndexOf('/') + 1) + "._" + home.section('/', -1)},
        {"", "", ""},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(VLFile::conformPath(row.in), row.conformed) << row.in.toStdString();
        EXPECT_EQ(VLFile::sidecarPathForPath(row.in), row.sidecar) << row.in.toStdString();
    }
    EXPECT_FALSE(VLFile::isReadOnlyVolumeAtPath(ZarvoTest::home()));
    EXPECT_FALSE(VLFile::isReadOnlyVolumeAtPath(ZarvoTest::home() + "/does/not/exist"));
}

// === Unique names ===========================================================================

TEST(VLFileTest, UniqueNamesMadeInTheSameMicrosecondDoNotCollide)
{
    const QString dir = ZarvoTest::makeTempDir();
    // A clock that stands still forces the collision which otherwise happens only when two names
    // are asked for within one microsecond.
    VLFile::setMicrosecondClock([] { return qint64(1700000000123456); });
    const QString a = VLFile::uniqueFileInDirectory(dir, "kick_", "wav");
    const QString b = VLFile::uniqueFileInDirectory(dir, "kick_", "wav");
    // A different prefix makes a different name, so the original stamp is free again and is used.
    // An empty extension also leaves out the dot.
    const QString c = VLFile::uniqueFileInDirectory(dir, "TWTemp_", "");
    EXPECT_EQ(a, dir + "/kick_1700000000123456.wav");
    EXPECT_EQ(b, dir + "/kick_1700000000123457.wav");
    EXPECT_EQ(c, dir + "/TWTemp_1700000000123456");
    for (const QString &p : {a, b, c}) {
        EXPECT_TRUE(VLFile::existsAtPath(p)) << p.toStdString();
        // The name is returned together with an empty file that already exists. That file reserves
        // the name, so no later call can be given the same one.
        EXPECT_EQ(QFileInfo(p).size(), 0);
    }

    // A set shares one stamp; when one member is taken, none of that stamp is kept.
    ZarvoTest::writeFile(dir + "/1700000000123456.01", "someone else's");
    // The .00 file of the first stamp could be made but .01 is taken, so the whole set moves on to
    // ...457. The .00 file already made must be removed again, as the next lines check.
    const QStringList set = VLFile::uniqueFilesInDirectory(dir, "", {"00", "01"});
    EXPECT_EQ(set, (QStringList{dir + "/1700000000123457.00", dir + "/1700000000123457.01"}));
    EXPECT_FALSE(VLFile::existsAtPath(dir + "/1700000000123456.00"));
    EXPECT_EQ(ZarvoTest::readFile(dir + "/1700000000123456.01"), "someone else's");

    VLError error;
    // A missing folder must end the search at once with an empty name. Trying the next stamp helps
    // only when a name is taken, and here it would go on forever.
    EXPECT_TRUE(VLFile::uniqueFileInDirectory(dir + "/absent", "x", "wav", &error).isEmpty());
    EXPECT_EQ(error.code(), -ENOENT);

    // An empty function brings back the real clock, which is then compared with Qt's. Dividing by
    // 1000 turns microseconds into milliseconds, with 5 seconds allowed for a slow machine.
    VLFile::setMicrosecondClock({});
    const qint64 now = VLFile::currentMicroseconds();
    EXPECT_LT(qAbs(now / 1000 - QDateTime::currentMSecsSinceEpoch()), 5000);
}

TEST(VLFileThreadsTest, UniqueNamesFromManyThreadsInOneMicrosecondAreAllDistinct)
{
    const QString dir = ZarvoTest::makeTempDir();
    VLFile::setMicrosecondClock([] { return qint64(1600000000000000); });
    constexpr int kThreads = 4;
    constexpr int kNames = 40;
    // Sized in advance, with one list per thread. Each thread appends only to its own list, so the
    // results need no lock.
    std::vector<QStringList> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kNames; ++i)
                made[size_t(t)] << VLFile::uniqueFileInDirectory(dir, "undo_", "aif");
        });
    // All threads must have finished before the clock is reset and the lists are read.
    for (std::thread &t : threads)
        t.join();
    VLFile::setMicrosecondClock({});
    std::set<QString> all;
    for (const QStringList &list : made)
        for (const QString &p : list) {
            EXPECT_FALSE(p.isEmpty());
            all.insert(p);
        }
    // The set drops duplicates, so 4 * 40 = 160 entries mean that no name was handed out twice.
    EXPECT_EQ(all.size(), size_t(kThreads * kNames));
    // Exactly 160 files on disk shows that each name has its file and that lost races left none
    // behind.
    EXPECT_EQ(VLFile::contentsOfDirectoryAtPath(dir).size(), kThreads * kNames);
}
