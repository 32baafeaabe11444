/*
 * Tests reading, changing and writing resource forks, both in memory and in the "._" sidecar next
 * to a file. Expected results come from sampleResources(), put in file order by groupedByType(),
 * and a small Python reader and writer checks the bytes without relying on the class under test.
 * appleDouble() and entriesOf() build and take apart the container around a fork, and the
 * big-endian helpers patch single fields to make damaged input. Changes to a file opened by path
 * reach the disk at once, so tests reopen the path or read the sidecar straight after a change.
 */
#include "VLBase.h"
#include "VLResourceFile.h"
#include "ByteFields.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace {

// An independent reader and writer of the public resource-fork layout, in Python.
const char *kPythonForkTools = R"(
import struct, sys, json

def build_fork(resources, attrs=0):
    types, by = [], {}
    for r in resources:
        if r[0] not in by:
            types.append(r[0]); by[r[0]] = []
        by[r[0]].append(r)
    data = refs = names = b''
    tl = struct.pack('>H', (len(types) - 1) & 0xFFFF)
    tl_size = 2 + 8 * len(types)
    n = 0
    for t in types:
        tl += struct.pack('>4sHH', t.encode('mac_roman'), len(by[t]) - 1, tl_size + 12 * n)
        for (_, rid, name, attr, d) in by[t]:
            off = len(data)
            data += struct.pack('>I', len(d)) + d
            if name is None:
                no = 0xFFFF
            else:
                no = len(names); nb = name.encode('mac_roman'); names += bytes([len(nb)]) + nb
            refs += struct.pack('>hHB', rid, no, attr) + off.to_bytes(3, 'big') + bytes(4)
            n += 1
    map_len = 28 + len(tl) + len(refs) + len(names)
    hdr = struct.pack('>IIII', 256, 256 + len(data), len(data), map_len)
    m = hdr + bytes(6) + struct.pack('>HHH', attrs, 28, 28 + len(tl) + len(refs)) + tl + refs + names
    return hdr + bytes(240) + data + m

def read_fork(f):
    d_off, m_off, d_len, m_len = struct.unpack_from('>IIII', f, 0)
    m = f[m_off:m_off + m_len]
    attrs, tl_off, nl_off = struct.unpack_from('>HHH', m, 22)
    out = []
    ntypes = (struct.unpack_from('>H', m, tl_off)[0] + 1) & 0xFFFF
    for i in range(ntypes):
        t, cnt, ref_off = struct.unpack_from('>4sHH', m, tl_off + 2 + 8 * i)
        for k in range(cnt + 1):
            rid, no, attr = struct.unpack_from('>hHB', m, tl_off + ref_off + 12 * k)
            doff = int.from_bytes(m[tl_off + ref_off + 12 * k + 5:tl_off + ref_off + 12 * k + 8], 'big')
            ln = struct.unpack_from('>I', f, d_off + doff)[0]
            data = f[d_off + doff + 4:d_off + doff + 4 + ln]
            name = None
            if no != 0xFFFF:
                p = nl_off + no
                name = m[p + 1:p + 1 + m[p]].decode('mac_roman')
            out.append([t.decode('mac_roman'), rid, name, attr, data.hex()])
    return out

def fork_of_sidecar(b):
    if len(b) >= 26 and b[:4] == b'\x00\x05\x16\x07':
        n = struct.unpack_from('>H', b, 24)[0]
        for i in range(n):
            eid, off, ln = struct.unpack_from('>III', b, 26 + 12 * i)
            if eid == 2:
                return b[off:off + ln]
        return b''
    return b
)";

// Takes a Python list of (type, id, name, attributes, data) tuples as source text. The fork comes
// back over stdout as hex, which keeps binary data out of the text stream. A failing script is
// recorded but does not stop the test, so callers check the result for emptiness.
QByteArray pythonBuildFork(const QString &resourcesLiteral)
{
    // arg() binds to the second literal alone, so the Python source is not searched for
    // placeholders.
    const QString script = QString::fromUtf8(kPythonForkTools) +
                           QStringLiteral("\nsys.stdout.write(build_fork(%1).hex())\n").arg(resourcesLiteral);
    const auto r = ZarvoTest::python(script);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return QByteArray::fromHex(r.out);
}

// Gives one [type, id, name, attributes, data as hex] array per resource, with null as the name of
// an unnamed one. The script unwraps AppleDouble and takes other bytes as a raw fork, so both
// kinds of sidecar can be read.
QJsonArray pythonReadSidecar(const QString &path)
{
    const QString script = QString::fromUtf8(kPythonForkTools) +
                           QStringLiteral("\nprint(json.dumps(read_fork(fork_of_sidecar(open(sys.argv[1], 'rb').read()))))\n");
    const auto r = ZarvoTest::python(script, {path});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return QJsonDocument::fromJson(r.out).array();
}

// Reads big-endian, so bytes 00 05 16 07 give 0x00051607. The four bytes must lie inside the
// array. Going through uint8_t first matters where char is signed: 0xFF would otherwise widen to
// 0xFFFFFFFF and swamp the other bytes.
uint32_t u32(const QByteArray &b, qsizetype at)
{
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint8_t(b[at + 3]);
}

uint16_t u16(const QByteArray &b, qsizetype at)
{
    return uint16_t((uint8_t(b[at]) << 8) | uint8_t(b[at + 1]));
}

// Overwrites four existing bytes, highest first, with shifts of 24, 16, 8 and 0. The size stays
// the same, so offsets computed earlier remain valid.
void setU32(QByteArray &b, qsizetype at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + k] = char(v >> (24 - 8 * k));
}

void setU16(QByteArray &b, qsizetype at, uint16_t v)
{
    b[at] = char(v >> 8);
    b[at + 1] = char(v);
}

using ZarvoTest::be32;

// One entry for appleDouble(). The offset counts from the start of the file, and the caller must
// place it behind the table, which ends at 26 + 12 * entries: 38 for one, 50 for two, 62 for
// three.
struct Entry {
    uint32_t id;
    uint32_t offset;
    QByteArray bytes;
};

// An AppleDouble file with entries at the given offsets (gaps filled with 0xEE).
QByteArray appleDouble(const std::vector<Entry> &entries)
{
    // Magic, version and 16 bytes of filler make 24 bytes, so the entry count lands at 24 and the
    // table at 26, where entriesOf() looks for them.
    QByteArray b = be32(0x00051607) + be32(0x00020000) + QByteArray("Mac OS X        ");
    b.append(char(entries.size() >> 8));
    b.append(char(entries.size()));
    for (const Entry &e : entries)
        b += be32(e.id) + be32(e.offset) + be32(uint32_t(e.bytes.size()));
    // A second pass, because the offsets are absolute and the table must be complete before
    // content is placed behind it.
    for (const Entry &e : entries) {
        // Grows only when needed, so entries may be listed in a different order than they lie in
        // the file without cutting off a later one.
        if (b.size() < e.offset + e.bytes.size())
            b.resize(e.offset + e.bytes.size(), '\xEE');
        b.replace(e.offset, e.bytes.size(), e.bytes);
    }
    return b;
}

// The entries of an AppleDouble file: id -> (offset, bytes).
std::map<uint32_t, std::pair<uint32_t, QByteArray>> entriesOf(const QByteArray &b)
{
    std::map<uint32_t, std::pair<uint32_t, QByteArray>> out;
    // A table row is 12 bytes: id, offset and length, four bytes each. If an id occurs twice, the
    // later row wins in the map.
    const int n = u16(b, 24);
    for (int i = 0; i < n; ++i) {
        const uint32_t id = u32(b, 26 + 12 * i);
        const uint32_t off = u32(b, 30 + 12 * i);
        const uint32_t len = u32(b, 34 + 12 * i);
        out[id] = {off, b.mid(off, len)};
    }
    return out;
}

// Chosen for the edges of the format: the lowest and highest 16-bit id, no name against an empty
// name, empty data, zero bytes in the data, and a name with characters beyond ASCII. The 'STR '
// resources are spread out so that grouping by type changes the order.
std::vector<VLResource> sampleResources()
{
    return {
        VLResource(VLFourCC("STR "), 1000, "\x01" "2", QStringLiteral("sample-size")),
        VLResource(VLFourCC("sdML"), 1000, QByteArray(300, 'm')),
        VLResource(VLFourCC("STR "), 1001, "\x0A" "44100.0000", QStringLiteral("sample-rate")),
        VLResource(VLFourCC("VLmd"), 1708, QByteArray("\x00\x01\x02\xFF", 4), QStringLiteral("Caf\u00E9 \u2260 \u00DF\u2122"),
                   VLResource::Purgeable | VLResource::Locked),
        VLResource(VLFourCC("STR "), -32768, QByteArray(), QStringLiteral("")), // empty name, empty data
        VLResource(VLFourCC("iXML"), 32767, QByteArray("<BWFXML/>")),
    };
}

// The order a fork keeps: types in order of first appearance, each type's resources
// together.
std::vector<VLResource> groupedByType(const std::vector<VLResource> &in)
{
    // Collects the types first, then gathers the resources of one type after another. The samples
    // come out as 'STR ' 1000, 1001 and -32768, followed by 'sdML', 'VLmd' and 'iXML'.
    std::vector<VLResource> out;
    std::vector<uint32_t> types;
    for (const VLResource &r : in) {
        if (std::find(types.begin(), types.end(), r.type()) == types.end())
            types.push_back(r.type());
    }
    for (uint32_t t : types) {
        for (const VLResource &r : in) {
            if (r.type() == t)
                out.push_back(r);
        }
    }
    return out;
}

// The bare fork, without an AppleDouble container around it. Tests patch it at computed offsets or
// wrap it themselves.
QByteArray sampleFork()
{
    auto file = VLResourceFile::createWithData({});
    EXPECT_TRUE(file && file->addResources(sampleResources()));
    QByteArray fork;
    EXPECT_TRUE(file->forkData(&fork));
    return fork;
}

} // namespace

// Follows the resources from memory to the sidecar and back, then compares the written bytes
// through the Python reader as well, so that matching mistakes in the class's own reader and
// writer cannot hide each other.
TEST(VLResourceFileTest, WrittenForkRoundTripsAndMatchesThePublicLayout)
{
    const QString dir = ZarvoTest::makeTempDir();
    const QString path = dir + QStringLiteral("/Kick.sd2");
    ZarvoTest::writeFile(path, "samples");

    VLError error;
    auto file = VLResourceFile::createWithPath(path, &error);
    ASSERT_TRUE(file) << error.description().toStdString();
    EXPECT_FALSE(file->hasFork());
    EXPECT_TRUE(file->isWritable());
    EXPECT_TRUE(file->resources().empty());
    EXPECT_EQ(file->sidecarPath(), dir + QStringLiteral("/._Kick.sd2"));

    // No save call follows: the sidecar read below exists because addResource() writes it.
    for (const VLResource &r : sampleResources())
        ASSERT_TRUE(file->addResource(r, &error)) << error.description().toStdString();
    const std::vector<VLResource> expected = groupedByType(sampleResources());
    EXPECT_EQ(file->resources(), expected); // memory already holds the file's order

    // A new sidecar is AppleDouble version 2.
    const QByteArray sidecar = ZarvoTest::readFile(file->sidecarPath());
    ASSERT_GE(sidecar.size(), 26);
    EXPECT_EQ(u32(sidecar, 0), 0x00051607u);
    EXPECT_EQ(u32(sidecar, 4), 0x00020000u);

    // A second object has to get its resources from the disk, not from the first one's memory.
    auto again = VLResourceFile::createWithPath(path, &error);
    ASSERT_TRUE(again) << error.description().toStdString();
    EXPECT_TRUE(again->hasFork());
    EXPECT_EQ(again->resources(), expected);
    EXPECT_FALSE(again->resources()[1].name().isNull()); // "sample-rate"
    // A missing name and an empty one must stay distinct. In the fork the first is the name offset
    // 0xFFFF, the second points at a zero length byte.
    const VLResource *noName = again->resourceWithType(VLFourCC("sdML"), 1000);
    ASSERT_TRUE(noName);
    EXPECT_FALSE(noName->hasName());
    const VLResource *emptyName = again->resourceWithType(VLFourCC("STR "), -32768);
    ASSERT_TRUE(emptyName);
    EXPECT_TRUE(emptyName->hasName());
    EXPECT_TRUE(emptyName->name().isEmpty());

    // The independent reader sees the same resources, names in Mac OS Roman.
    const QJsonArray seen = pythonReadSidecar(file->sidecarPath());
    // Fatal on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(seen.size(), qsizetype(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        const QJsonArray r = seen[qsizetype(i)].toArray();
        const VLResource &e = expected[i];
        // Splits the type into its four characters, highest byte first, and ends them with a zero:
        // 0x53545220 becomes "STR ".
        const char code[5] = {char(e.type() >> 24), char(e.type() >> 16), char(e.type() >> 8), char(e.type()), 0};
        EXPECT_EQ(r[0].toString(), QString::fromLatin1(code));
        EXPECT_EQ(r[1].toInt(), e.resourceID());
        EXPECT_EQ(r[2].isNull(), !e.hasName());
        EXPECT_EQ(r[2].toString(), e.name());
        EXPECT_EQ(r[3].toInt(), e.attributes());
        EXPECT_EQ(r[4].toString().toLatin1(), e.data().toHex());
    }
}

// Reads a fork that the class did not write, so the parser is tested apart from the writer.
TEST(VLResourceFileTest, HandBuiltForkParses)
{
    // The doubled backslashes leave the escapes to Python, where \x takes exactly two digits:
    // '\x0548000' is a length byte of 5 followed by "48000".
    const QByteArray fork = pythonBuildFork(QStringLiteral(
        "[('STR ', 1002, 'channels', 0, b'\\x012'), ('STR ', 1001, 'sample-rate', 0, b'\\x0548000'),"
        " ('ddRL', 1000, None, 0x20, bytes(range(60))), ('STR ', 1000, 'D\u00e9j\u00e0 \u00ae', 0x08, b'\\x013'),"
        " ('VLAn', -1, '', 0, b'')]"));
    ASSERT_FALSE(fork.isEmpty());

    // In a sidecar, behind a file-info entry, as the original platform wrote them.
    const QString dir = ZarvoTest::makeTempDir();
    const QString path = dir + QStringLiteral("/Pad.sd2");
    // Two table rows end at 26 + 2 * 12 = 50, where this entry starts; its 32 bytes put the fork
    // at 82.
    QByteArray finderInfo(32, '\0');
    finderInfo.replace(0, 8, "Sd2fZRVO");
    // The file Pad.sd2 itself is not created: the sidecar alone is enough to open the path.
    ZarvoTest::writeFile(VLResourceFile::sidecarPathForPath(path),
                         appleDouble({{9, 50, finderInfo}, {2, 82, fork}}));

    VLError error;
    auto file = VLResourceFile::createWithPath(path, &error);
    ASSERT_TRUE(file) << error.description().toStdString();
    ASSERT_EQ(file->resources().size(), 5u);
    // Types are listed by first appearance, although the last 'STR ' resource came after 'ddRL' in
    // the input.
    EXPECT_EQ(file->types(), (QList<uint32_t>{VLFourCC("STR "), VLFourCC("ddRL"), VLFourCC("VLAn")}));

    const VLResource *channels = file->resourceWithType(VLFourCC("STR "), 1002);
    ASSERT_TRUE(channels);
    EXPECT_EQ(channels->name(), QStringLiteral("channels"));
    EXPECT_EQ(channels->data(), QByteArray("\x01" "2"));
    // Finding the resource by its accented name shows that the stored bytes were decoded from Mac
    // OS Roman before comparing.
    const VLResource *size = file->resourceWithName(VLFourCC("STR "), QStringLiteral("D\u00E9j\u00E0 \u00AE"));
    ASSERT_TRUE(size);
    EXPECT_EQ(size->resourceID(), 1000);
    EXPECT_EQ(size->attributes(), 0x08);
    const VLResource *regions = file->resourceWithType(VLFourCC("ddRL"), 1000);
    ASSERT_TRUE(regions);
    EXPECT_FALSE(regions->hasName());
    EXPECT_EQ(regions->attributes(), 0x20);
    EXPECT_EQ(regions->data().size(), 60);
    // The data is the bytes 0 to 59, so the last one equals its own index; a wrong start or length
    // would show here.
    EXPECT_EQ(uint8_t(regions->data()[59]), 59);
    // Ids are signed 16-bit numbers: 0xFFFF in the fork has to come back as -1, not 65535.
    const VLResource *analysis = file->resourceWithType(VLFourCC("VLAn"), -1);
    ASSERT_TRUE(analysis);
    EXPECT_TRUE(analysis->data().isEmpty());

    EXPECT_EQ(file->resourcesOfType(VLFourCC("STR ")).size(), 3u);
    EXPECT_TRUE(file->resourcesOfType(VLFourCC("sdLL")).empty());
    EXPECT_FALSE(file->resourceWithType(VLFourCC("STR "), 999));
    // A null name does not match the unnamed 'ddRL' resource, so unnamed resources are not found
    // by name.
    EXPECT_FALSE(file->resourceWithName(VLFourCC("ddRL"), QString()));
}

// Other entries of the sidecar keep their bytes, and their offsets where the table
// leaves room (some writers point into them with absolute offsets).
TEST(VLResourceFileTest, RewriteKeepsTheOtherSidecarEntries)
{
    // A running pattern instead of one repeated byte, so that content shifted by a few bytes does
    // not compare equal.
    QByteArray finderInfo;
    for (int i = 0; i < 3760; ++i)
        finderInfo.append(char(i * 7 + 3));
    const QByteArray comment("a comment entry");
    struct Layout {
        const char *what;
        std::vector<Entry> entries;
    };
    // The offsets follow from the table size. Three rows end at 62, and 62 + 3760 = 3822 is where
    // the comment of the first layout starts. In the last layout two rows end at 50, so a third
    // row for the fork needs the 12 bytes where the file info begins.
    const Layout layouts[] = {
        {"fork last", {{9, 62, finderInfo}, {4, 62 + 3760, comment}, {2, 4000, sampleFork()}}},
        {"fork first in the table and the file", {{2, 62, sampleFork()}, {9, 3000, finderInfo}, {4, 8000, comment}}},
        {"no fork entry, table must grow", {{9, 50, finderInfo}, {4, 3810, comment}}},
    };
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.what);
        const QString path = ZarvoTest::makeTempDir() + QStringLiteral("/Loop.sd2");
        const QString sidecar = VLResourceFile::sidecarPathForPath(path);
        const QByteArray before = appleDouble(layout.entries);
        ZarvoTest::writeFile(sidecar, before);

        VLError error;
        auto file = VLResourceFile::createWithPath(path, &error);
        ASSERT_TRUE(file) << error.description().toStdString();
        const size_t count = file->resources().size();
        // With 5000 more bytes the fork outgrows the gap from 62 to 3000 in the second layout, yet
        // the entries behind it must keep their places.
        const VLResource added(VLFourCC("VLAn"), 1000, QByteArray(5000, 'a'));
        ASSERT_TRUE(file->addResource(added, &error)) << error.description().toStdString();

        const QByteArray after = ZarvoTest::readFile(sidecar);
        // Bytes 24 and 25 are left out because they hold the entry count, which goes up when a
        // fork entry is added.
        EXPECT_EQ(after.left(24), before.left(24)); // magic, version, filler
        const auto oldEntries = entriesOf(before);
        const auto newEntries = entriesOf(after);
        ASSERT_EQ(newEntries.count(2), 1u);
        for (const auto &[id, entry] : oldEntries) {
            if (id == 2)
                continue;
            ASSERT_EQ(newEntries.count(id), 1u) << id;
            EXPECT_EQ(newEntries.at(id).second, entry.second) << id;
            // Offsets are compared only where the table already had a fork row. Without one the
            // table grows, and the entry at 50 has to move.
            if (oldEntries.count(2)) {
                EXPECT_EQ(newEntries.at(id).first, entry.first) << id;
            }
        }

        auto again = VLResourceFile::createWithPath(path, &error);
        ASSERT_TRUE(again) << error.description().toStdString();
        // The count was 6 for the layouts with a fork and 0 for the one without, so this expects 7
        // or 1.
        EXPECT_EQ(again->resources().size(), count + 1);
        ASSERT_TRUE(again->resourceWithType(VLFourCC("VLAn"), 1000));
        EXPECT_EQ(*again->resourceWithType(VLFourCC("VLAn"), 1000), added);
        EXPECT_EQ(pythonReadSidecar(sidecar).size(), qsizetype(count + 1));
    }
}

// A sidecar may also hold the fork directly, with no container. A change must then write it back
// in the same form and not wrap it.
TEST(VLResourceFileTest, RawForkInTheSidecarIsReadAndStaysRaw)
{
    const QString path = ZarvoTest::makeTempDir() + QStringLiteral("/Old.sd2");
    const QString sidecar = VLResourceFile::sidecarPathForPath(path);
    ZarvoTest::writeFile(sidecar, sampleFork());

    VLError error;
    auto file = VLResourceFile::createWithPath(path, &error);
    ASSERT_TRUE(file) << error.description().toStdString();
    EXPECT_TRUE(file->hasFork());
    EXPECT_EQ(file->resources(), groupedByType(sampleResources()));

    ASSERT_TRUE(file->removeResource(VLFourCC("sdML"), 1000, &error));
    const QByteArray after = ZarvoTest::readFile(sidecar);
    // An AppleDouble file would have its magic, 0x00051607, in these four bytes.
    EXPECT_EQ(u32(after, 0), 256u); // still a raw fork: its header first
    auto again = VLResourceFile::createWithPath(path, &error);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->resources().size(), sampleResources().size() - 1);
    EXPECT_FALSE(again->resourceWithType(VLFourCC("sdML"), 1000));
}

// Type and id together identify a resource. Adding one that exists replaces it at its position,
// and removing one that does not exist counts as success.
TEST(VLResourceFileTest, AddReplacesInPlaceAndRemoveOfNothingSucceeds)
{
    auto file = VLResourceFile::createWithData({});
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->addResources(sampleResources()));
    const std::vector<VLResource> before = file->resources();

    // Same type and id as the sample rate among the samples, with new data "96000" behind its
    // length byte of 5.
    const VLResource replacement(VLFourCC("STR "), 1001, "\x05" "96000", QStringLiteral("sample-rate"));
    ASSERT_TRUE(file->addResource(replacement));
    ASSERT_EQ(file->resources().size(), before.size());
    // Compares position by position, so a replacement that was removed and appended at the end
    // would fail.
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i].type() == VLFourCC("STR ") && before[i].resourceID() == 1001)
            EXPECT_EQ(file->resources()[i], replacement);
        else
            EXPECT_EQ(file->resources()[i], before[i]);
    }
    EXPECT_TRUE(file->removeResource(VLFourCC("none"), 1));
    EXPECT_EQ(file->resources().size(), before.size());

    // The in-memory sidecar round-trips through bytes as well.
    QByteArray bytes;
    ASSERT_TRUE(file->sidecarData(&bytes));
    auto copy = VLResourceFile::createWithData(bytes);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->resources(), file->resources());
}

// Writing such names succeeds with a changed name instead of failing, so the comparison is made on
// a copy read back from the bytes.
TEST(VLResourceFileTest, NamesOutsideMacRomanAndTooLongAreWrittenLossily)
{
    auto file = VLResourceFile::createWithData({});
    ASSERT_TRUE(file);
    // An "e" followed by a combining acute accent. Mac OS Roman has no combining accent but does
    // have the composed letter, so the name comes back one character shorter.
    const QString decomposed = QStringLiteral("Cafe\u0301");
    ASSERT_TRUE(file->addResources({VLResource(1, 1, {}, QStringLiteral("\u65E5\u672C x")),
                                    VLResource(1, 2, {}, decomposed),
                                    VLResource(1, 3, {}, QString(300, QLatin1Char('n')))}));
    QByteArray bytes;
    ASSERT_TRUE(file->sidecarData(&bytes));
    auto copy = VLResourceFile::createWithData(bytes);
    ASSERT_TRUE(copy);
    // Each of the two unmappable characters becomes one question mark; the rest of the name is
    // kept.
    EXPECT_EQ(copy->resourceWithType(1, 1)->name(), QStringLiteral("?? x"));
    EXPECT_EQ(copy->resourceWithType(1, 2)->name(), QStringLiteral("Caf\u00E9"));
    // The length of a stored name is a single byte, so 300 characters are cut to 255.
    EXPECT_EQ(copy->resourceWithType(1, 3)->name(), QString(255, QLatin1Char('n')));
}

// Breaks one field of a good fork at a time and expects error -5 and no object, first from memory
// and then through a sidecar on disk.
TEST(VLResourceFileTest, MalformedForksAreDamagedNotCrashes)
{
    const QByteArray good = sampleFork();
    const uint32_t mapOffset = u32(good, 4);
    // Offsets nest: the map gives the type list relative to itself at byte 24, and a type row
    // gives its reference list relative to the type list, at byte 6 of the row.
    const qsizetype typeList = mapOffset + u16(good, mapOffset + 24);
    // Two bytes of count come before the rows. A row is 8 bytes: the type, the count less one at
    // 4, and the list offset at 6.
    const qsizetype firstType = typeList + 2;
    const qsizetype firstReference = typeList + u16(good, firstType + 6);
    // The count is stored less one, so 3 stands for four types. Fatal, because the patches below
    // rely on this layout.
    ASSERT_EQ(u16(good, typeList), 3); // four types: 'STR ', 'sdML', 'VLmd', 'iXML'

    struct Case {
        const char *what;
        std::function<void(QByteArray &)> damage;
    };
    // Values stop short of 0xFFFF on purpose. As a name offset 0xFFFF means "no name", and as a
    // type count it wraps round to zero types; both would be valid. In a 12-byte reference the
    // name offset is at 2 and the three-byte data offset at 5, so 0x7F there moves the data some 8
    // million bytes on.
    const Case cases[] = {
        {"truncated header", [](QByteArray &b) { b.truncate(10); }},
        {"map offset beyond the end", [](QByteArray &b) { setU32(b, 4, uint32_t(b.size())); }},
        {"map length beyond the end", [](QByteArray &b) { setU32(b, 12, 0xFFFFFFF0u); }},
        {"data length beyond the end", [](QByteArray &b) { setU32(b, 8, uint32_t(b.size())); }},
        {"map too short", [](QByteArray &b) { setU32(b, 12, 20); }},
        {"type list outside the map", [=](QByteArray &b) { setU16(b, mapOffset + 24, 0xFFF0); }},
        {"type count huge", [=](QByteArray &b) { setU16(b, typeList, 0xFFFE); }},
        {"reference count huge", [=](QByteArray &b) { setU16(b, firstType + 4, 0xFFFE); }},
        {"reference list outside the map", [=](QByteArray &b) { setU16(b, firstType + 6, 0xFFF0); }},
        {"name offset outside", [=](QByteArray &b) { setU16(b, firstReference + 2, 0xFFF0); }},
        {"name list outside", [=](QByteArray &b) { setU16(b, mapOffset + 26, 0xFFF0); }},
        {"data offset outside the data area", [=](QByteArray &b) { b[firstReference + 5] = char(0x7F); }},
        {"resource length beyond the data area", [](QByteArray &b) { setU32(b, 256, 0x7FFFFFFF); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that damage does not add up.
        QByteArray bad = good;
        c.damage(bad);
        VLError error;
        EXPECT_FALSE(VLResourceFile::createWithData(bad, &error));
        EXPECT_EQ(error.code(), -5);

        // The same through a sidecar file, AppleDouble-wrapped.
        const QString path = ZarvoTest::makeTempDir() + QStringLiteral("/Bad.sd2");
        // The single table row ends at 38, so the fork at 50 leaves a gap of 12 filler bytes that
        // the reader must skip.
        ZarvoTest::writeFile(VLResourceFile::sidecarPathForPath(path), appleDouble({{2, 50, bad}}));
        VLError fileError;
        EXPECT_FALSE(VLResourceFile::createWithPath(path, &fileError));
        EXPECT_EQ(fileError.code(), -5);
        EXPECT_FALSE(fileError.failureReason().isEmpty());
    }

    // Two types sharing one list, within what the map holds, is odd but harmless.
    QByteArray shared = good;
    // The second type row starts 8 bytes after the first. Giving it the count and list offset of
    // 'STR ' makes 'sdML' claim the same three references: 3 + 3 + 1 + 1 = 8 in total, still
    // within what the map could hold.
    setU16(shared, firstType + 8 + 4, u16(shared, firstType + 4));
    setU16(shared, firstType + 8 + 6, u16(shared, firstType + 6));
    auto file = VLResourceFile::createWithData(shared);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->resourcesOfType(VLFourCC("sdML")).size(), file->resourcesOfType(VLFourCC("STR ")).size());
}

// A map where every type points at one shared reference list claims more resources
// than the map could hold: refused, so that a tiny map cannot stand for millions of
// resources. Sharing within that bound is harmless.
TEST(VLResourceFileTest, TypesSharingOneReferenceListAreBounded)
{
    // Builds a fork by hand with one reference and one resource, to which all the given types
    // point. The class's own writer is not used, as it would give its resources separate
    // references.
    auto build = [](int types) {
        QByteArray map = QByteArray(16, '\0') + QByteArray(8, '\0');
        // Doubles as the offset of the reference list, which starts right behind the type list and
        // is counted from its start.
        const uint16_t typeListSize = uint16_t(2 + 8 * types);
        QByteArray typeList;
        typeList.append(char((types - 1) >> 8));
        typeList.append(char(types - 1));
        for (int t = 0; t < types; ++t) {
            // The codes differ in their last byte, so the types are distinct. The two zero bytes
            // are the count less one: one reference per type.
            typeList += be32(uint32_t(0x41414100 + t)) + QByteArray(2, '\0');
            typeList.append(char(typeListSize >> 8));
            typeList.append(char(typeListSize));
        }
        // Id 1, name offset 0xFFFF for no name, attributes 0, data offset 0 and four zero bytes.
        const QByteArray reference("\x00\x01\xFF\xFF\x00\x00\x00\x00\x00\x00\x00\x00", 12);
        const uint32_t mapLength = uint32_t(28 + typeList.size() + reference.size());
        // Fills bytes 24 to 27 of the map: the type list at 0x1C = 28, right behind the map
        // header, and the name list at the map's end, where it is empty.
        map.append(QByteArray("\x00\x1C", 2));
        map.append(char(mapLength >> 8));
        map.append(char(mapLength));
        map += typeList + reference;
        // A length of 1 and the byte "x", 5 bytes in all, which puts the map at 256 + 5 = 261.
        const QByteArray data = be32(1) + "x";
        const QByteArray header = be32(256) + be32(256 + uint32_t(data.size())) + be32(uint32_t(data.size())) + be32(mapLength);
        return header + QByteArray(240, '\0') + data + map;
    };
    // With 10 types the map is 28 + 2 + 80 + 12 = 122 bytes: room for 10 references.
    auto fine = VLResourceFile::createWithData(build(10));
    ASSERT_TRUE(fine);
    ASSERT_EQ(fine->resources().size(), 10u);
    // The tenth type reaches the same single resource as the first.
    EXPECT_EQ(fine->resources()[9].data(), QByteArray("x"));
    // With 20 types, 202 bytes hold 16 references, not 20.
    VLError error;
    EXPECT_FALSE(VLResourceFile::createWithData(build(20), &error));
    EXPECT_EQ(error.code(), -5);
    // Error -5 covers other damage too, so the reason is checked to be sure that the shared list
    // caused the refusal.
    EXPECT_TRUE(error.failureReason().contains(QStringLiteral("overlap")));
}

// Here the fork itself is intact and the container around it is damaged.
TEST(VLResourceFileTest, MalformedAppleDoubleIsDamaged)
{
    const QByteArray fork = sampleFork();
    struct Case {
        const char *what;
        QByteArray bytes;
    };
    QByteArray beyond = appleDouble({{2, 38, fork}});
    // The table row starts at 26 and its length field at 34. One byte more than the fork has makes
    // the entry end just past the file.
    setU32(beyond, 34, uint32_t(fork.size() + 1));
    QByteArray tableCut = appleDouble({{2, 38, fork}});
    // Claims 0x4000 = 16384 rows, or 196608 bytes of table, far more than the file holds.
    setU16(tableCut, 24, 0x4000);
    const Case cases[] = {
        {"entry beyond the end", beyond},
        {"entry table cut short", tableCut},
        {"header cut short", appleDouble({}).left(20)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = ZarvoTest::makeTempDir() + QStringLiteral("/x.sd2");
        ZarvoTest::writeFile(VLResourceFile::sidecarPathForPath(path), c.bytes);
        VLError error;
        EXPECT_FALSE(VLResourceFile::createWithPath(path, &error));
        EXPECT_EQ(error.code(), -5);
    }
}

// Creating makes an empty fork where there is none and succeeds without writing where one exists,
// so repeating the call does not lose resources.
TEST(VLResourceFileTest, CreateResourceFileAtPathLeavesAnExistingForkAlone)
{
    const QString dir = ZarvoTest::makeTempDir();
    const QString path = dir + QStringLiteral("/New.sd2");
    VLError error;
    ASSERT_TRUE(VLResourceFile::createResourceFileAtPath(path, &error)) << error.description().toStdString();
    const QString sidecar = VLResourceFile::sidecarPathForPath(path);
    ASSERT_TRUE(QFile::exists(sidecar));
    EXPECT_TRUE(pythonReadSidecar(sidecar).isEmpty());
    auto file = VLResourceFile::createWithPath(path, &error);
    ASSERT_TRUE(file);
    // An empty fork still counts as a fork, unlike the path without a sidecar in the first test.
    EXPECT_TRUE(file->hasFork());
    EXPECT_TRUE(file->resources().empty());

    ZarvoTest::writeFile(sidecar, sampleFork());
    ASSERT_TRUE(VLResourceFile::createResourceFileAtPath(path, &error));
    // Compares whole files: a rewrite that kept the resources but changed the bytes, such as
    // wrapping the raw fork, would fail.
    EXPECT_EQ(ZarvoTest::readFile(sidecar), sampleFork());
}

// Three ways for a change to fail: no place to write, a fork too large for the format, and a map
// marked read-only. In each one the resources in memory must stay as they were before the call.
TEST(VLResourceFileTest, FailedWritesLeaveMemoryAsItWas)
{
    // A folder that does not exist: the sidecar cannot be written.
    const QString path = ZarvoTest::makeTempDir() + QStringLiteral("/missing/File.sd2");
    VLError error;
    auto file = VLResourceFile::createWithPath(path, &error);
    // Opening succeeds although the folder is missing; the failure shows in isWritable() and when
    // a change is tried.
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->isWritable());
    EXPECT_FALSE(file->addResource(VLResource(VLFourCC("VLAn"), 1000, "x"), &error));
    EXPECT_EQ(error.code(), -3);
    EXPECT_TRUE(file->resources().empty());

    // More data than 24-bit offsets reach.
    auto memory = VLResourceFile::createWithData({});
    ASSERT_TRUE(memory);
    // A resource takes 4 length bytes plus its data, so the next one starts at 0xFFFFF0 + 4 =
    // 0xFFFFF4, still below the 24-bit limit of 0xFFFFFF. That one takes 104 bytes, so a third
    // would start at 0x100005C and cannot be addressed.
    ASSERT_TRUE(memory->addResource(VLResource(1, 1, QByteArray(0xFFFFF0, 'a'))));
    ASSERT_TRUE(memory->addResource(VLResource(1, 2, QByteArray(100, 'b')))); // starts at 0xFFFFF4
    // Cleared because the failure above also left -3, which would let the next check pass without
    // a new error.
    error = VLError();
    EXPECT_FALSE(memory->addResource(VLResource(1, 3, QByteArray(1, 'c')), &error));
    EXPECT_EQ(error.code(), -3);
    EXPECT_EQ(memory->resources().size(), 2u);

    // A read-only map refuses changes.
    QByteArray fork = sampleFork();
    const uint32_t mapOffset = u32(fork, 4);
    // The map's attributes are the two bytes at 22, just before the type list offset at 24.
    setU16(fork, mapOffset + 22, VLResourceFile::kReadOnlyMapAttribute);
    const QString roPath = ZarvoTest::makeTempDir() + QStringLiteral("/ro.sd2");
    ZarvoTest::writeFile(VLResourceFile::sidecarPathForPath(roPath), fork);
    auto ro = VLResourceFile::createWithPath(roPath, &error);
    ASSERT_TRUE(ro);
    EXPECT_FALSE(ro->isWritable());
    EXPECT_FALSE(ro->removeResource(VLFourCC("sdML"), 1000, &error));
    EXPECT_FALSE(ro->addResource(VLResource(1, 1, "x"), &error));
    EXPECT_EQ(ro->resources().size(), sampleResources().size());
    // The refused calls must not touch the disk either, so the sidecar is compared byte for byte.
    EXPECT_EQ(ZarvoTest::readFile(VLResourceFile::sidecarPathForPath(roPath)), fork);
}
