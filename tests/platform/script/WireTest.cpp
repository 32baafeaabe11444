// Descriptors and events over the wire: every type comes back as itself, and outside
// data that breaks the format is refused.
#include "script/Wire.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <cmath>
#include <limits>

using namespace platform::script;

namespace {

// Sends the value by three ways, as an event's direct value, as an argument and as a reply's
// result. The last two are checked here and the direct value is returned for the caller to
// compare. If decoding fails, the null value returned could equal an expected null, but the
// failure is already recorded.
Descriptor roundTrip(const Descriptor &d)
{
    Event event{QStringLiteral("code"), d, {{QStringLiteral("k"), d}}};
    const auto back = decodeEvent(encodeEvent(event));
    EXPECT_TRUE(back.has_value());
    if (!back)
        return {};
    EXPECT_EQ(back->args.value(QStringLiteral("k")), d);
    const auto reply = decodeReply(encodeReply(Reply::success(d)));
    EXPECT_TRUE(reply && !reply->failed);
    if (reply)
        EXPECT_EQ(reply->result, d);
    return back->direct;
}

} // namespace

TEST(ScriptWireTest, EveryTypeComesBackAsItself)
{
    // Serves below as the container of another reference and as a member of a list of references.
    const Descriptor drums = Descriptor::specifier(QStringLiteral("entry"), Descriptor::Form::Name,
                                                   Descriptor::text(QStringLiteral("Drums")));
    // 2^53 + 1 is 9007199254740993, which a double rounds to 9007199254740992, so an integer that
    // passed through a JSON number would come back changed. The NaN row needs a comparison that
    // takes two NaN values as equal, unlike the language's own for doubles. The mixed list holds
    // the value 1 in several types, which must not merge on the way.
    const struct {
        const char *what;
        Descriptor value;
    } rows[] = {
        {"null", Descriptor()},
        {"true", Descriptor::boolean(true)},
        {"false", Descriptor::boolean(false)},
        {"int32 1", Descriptor::int32(1)},
        {"int32 min", Descriptor::int32(std::numeric_limits<int32_t>::min())},
        {"int64 1", Descriptor::int64(1)},
        {"int64 beyond a double's integers", Descriptor::int64((int64_t(1) << 53) + 1)},
        {"int64 min", Descriptor::int64(std::numeric_limits<int64_t>::min())},
        {"float 1", Descriptor::float32(1.0f)},
        {"float one tenth", Descriptor::float32(0.1f)},
        {"double 1", Descriptor::float64(1.0)},
        {"double one tenth", Descriptor::float64(0.1)},
        {"double nan", Descriptor::float64(std::numeric_limits<double>::quiet_NaN())},
        {"double -inf", Descriptor::float64(-std::numeric_limits<double>::infinity())},
        {"text", Descriptor::text(QStringLiteral("a \"quoted\" \\ µLaw\n"))},
        {"empty text", Descriptor::text(QString())},
        {"control and astral characters", Descriptor::text(QStringLiteral("\x01\x1f\t\u007f\U0001F941 /"))},
        {"enumerator", Descriptor::enumerator(0xFFFFFFFFu)},
        {"file", Descriptor::file(QStringLiteral("/tmp/a b.wav"))},
        {"mixed list", Descriptor::list({Descriptor::boolean(true), Descriptor::int32(1), Descriptor::int64(1),
                                         Descriptor::float32(1), Descriptor::float64(1), Descriptor::list({})})},
        {"every", Descriptor::specifier(QStringLiteral("entry"), Descriptor::Form::Every)},
        {"index in name", Descriptor::specifier(QStringLiteral("entry"), Descriptor::Form::Index, Descriptor::int32(2), drums)},
        {"property of every",
         Descriptor::specifier(QStringLiteral("name"), Descriptor::Form::Property, {},
                               Descriptor::specifier(QStringLiteral("entry"), Descriptor::Form::Every))},
        {"property of a list",
         Descriptor::specifier(QStringLiteral("name"), Descriptor::Form::Property, {},
                               Descriptor::list({drums, Descriptor::specifier(QStringLiteral("entry"),
                                                                              Descriptor::Form::Every, {}, drums)}))},
    };
    for (const auto &row : rows) {
        // Puts the row's name on failures inside roundTrip as well, which does not know the row.
        SCOPED_TRACE(row.what);
        const Descriptor back = roundTrip(row.value);
        EXPECT_EQ(back, row.value);
        EXPECT_EQ(back.type(), row.value.type());
    }
}

TEST(ScriptWireTest, NumbersOfEqualValueStayApart)
{
    // Equality has to hold only where i equals j. Other tests here rely on this: if an int32 1
    // equalled a double 1, comparing values would not notice a lost type.
    const QList<Descriptor> ones = {Descriptor::boolean(true), Descriptor::int32(1), Descriptor::int64(1),
                                    Descriptor::float32(1), Descriptor::float64(1)};
    for (int i = 0; i < ones.size(); ++i) {
        for (int j = 0; j < ones.size(); ++j)
            EXPECT_EQ(ones[i] == ones[j], i == j) << i << " " << j;
    }
}

TEST(ScriptWireTest, ErrorRepliesComeBack)
{
    const auto reply = decodeReply(encodeReply(Reply::failure(8, QStringLiteral("Script Busy Error"))));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->failed);
    EXPECT_EQ(reply->errorNumber, 8);
    EXPECT_EQ(reply->message, QStringLiteral("Script Busy Error"));
}

TEST(ScriptWireTest, MalformedEventsAreRefused)
{
    // Each level is an object and its array: 2 * levels + 2 deep in all.
    const auto deep = [](int levels) {
        // With one level the text nests the event object, the list object, its array and the null
        // object: 4, which is 2 * 1 + 2.
        QByteArray json = R"({"code":"c","direct":)";
        for (int i = 0; i < levels; ++i)
            json += R"({"type":"list","value":[)";
        json += R"({"type":"null"})";
        for (int i = 0; i < levels; ++i)
            json += "]}";
        return json + "}";
    };
    // Apart from the first row the texts are valid JSON, so the refusals come from the format's
    // own rules. 2147483648 is one past the largest int32. An int64 has to be a string of digits,
    // which is why a plain number is refused. 0.1 read as a double is a value no single-precision
    // float has, so it cannot have come from one.
    const struct {
        const char *what;
        QByteArray json;
    } rows[] = {
        {"not JSON", "code"},
        {"an array", "[]"},
        {"no code", R"({"args":{}})"},
        {"empty code", R"({"code":""})"},
        {"args not an object", R"({"code":"c","args":[]})"},
        {"unknown type", R"({"code":"c","direct":{"type":"date","value":1}})"},
        {"int32 beyond 32 bits", R"({"code":"c","direct":{"type":"int32","value":2147483648}})"},
        {"int32 with a fraction", R"({"code":"c","direct":{"type":"int32","value":1.5}})"},
        {"int64 as a number", R"({"code":"c","direct":{"type":"int64","value":1}})"},
        {"int64 not a number", R"({"code":"c","direct":{"type":"int64","value":"1x"}})"},
        {"float beyond single precision", R"({"code":"c","direct":{"type":"float","value":0.1}})"},
        {"boolean as a number", R"({"code":"c","direct":{"type":"boolean","value":1}})"},
        {"text as a number", R"({"code":"c","direct":{"type":"text","value":1}})"},
        {"negative enumerator", R"({"code":"c","direct":{"type":"enumerator","value":-1}})"},
        {"specifier without class", R"({"code":"c","direct":{"type":"specifier","form":"every"}})"},
        {"specifier of unknown form", R"({"code":"c","direct":{"type":"specifier","class":"e","form":"range"}})"},
        {"name form without key", R"({"code":"c","direct":{"type":"specifier","class":"e","form":"name"}})"},
        {"container not a specifier",
         R"({"code":"c","direct":{"type":"specifier","class":"e","form":"every","container":{"type":"null"}}})"},
        {"container a list holding a text",
         R"({"code":"c","direct":{"type":"specifier","class":"e","form":"every","container":{"type":"list","value":[)"
         R"({"type":"specifier","class":"e","form":"every"},{"type":"text","value":"x"}]}}})"},
        {"too deep", deep(kMaxDepth / 2)},
    };
    for (const auto &row : rows) {
        QString problem;
        EXPECT_FALSE(decodeEvent(row.json, &problem)) << row.what;
        EXPECT_FALSE(problem.isEmpty()) << row.what;
    }
    // For an even limit these levels give 2 * (kMaxDepth / 2 - 1) + 2, exactly kMaxDepth, while
    // the refused row has one level more and reaches kMaxDepth + 2.
    EXPECT_TRUE(decodeEvent(deep(kMaxDepth / 2 - 1))) << "a list nested just within the limit";
}

TEST(ScriptWireTest, FrameReaderTakesOneFrameInPieces)
{
    // The body has 12 bytes and follows a length of 4, so the frame has 16: the first 15 single
    // bytes leave the reader waiting and the last completes it.
    const QByteArray bytes = frame("{\"code\":\"x\"}");
    FrameReader reader;
    for (qsizetype i = 0; i + 1 < bytes.size(); ++i)
        EXPECT_EQ(reader.feed(bytes.constData() + i, 1), FrameReader::State::NeedMore) << i;
    EXPECT_EQ(reader.feed(bytes.constData() + bytes.size() - 1, 1), FrameReader::State::Complete);
    EXPECT_EQ(reader.body(), QByteArray("{\"code\":\"x\"}"));
    EXPECT_EQ(reader.feed("x", 1), FrameReader::State::Invalid) << "a second frame on one connection";

    FrameReader empty;
    // With a length of zero the header alone completes the frame; no further call to feed is
    // needed.
    EXPECT_EQ(empty.feed(frame({}).constData(), 4), FrameReader::State::Complete);

    FrameReader tooLong;
    QByteArray header(4, '\0');
    // The length is big-endian and one over the limit, so the reader has to refuse it from the
    // header alone, before any byte of the body arrives.
    qToBigEndian(quint32(kMaxFrameBytes + 1), header.data());
    EXPECT_EQ(tooLong.feed(header.constData(), 4), FrameReader::State::Invalid);

    FrameReader overrun;
    // Given in a single call, the bytes after the first frame make the whole input invalid; they
    // are not kept for later.
    const QByteArray twoFrames = bytes + bytes;
    EXPECT_EQ(overrun.feed(twoFrames.constData(), twoFrames.size()), FrameReader::State::Invalid);
}

TEST(ScriptWireTest, ValuesBecomePropertyListData)
{
    const Descriptor every = Descriptor::specifier(QStringLiteral("entry"), Descriptor::Form::Every);
    // Both integer types become qint64 and a float becomes a double; 0.5 is exact in both, so the
    // comparison is too. The enumerator stays 4294967295 and does not turn into -1. A reference
    // has no property list form, and one inside a list makes the whole list an invalid QVariant
    // instead of being dropped from it.
    const struct {
        const char *what;
        Descriptor value;
        QVariant expected;
    } rows[] = {
        {"boolean", Descriptor::boolean(false), QVariant(false)},
        {"int32", Descriptor::int32(-6), QVariant(qint64(-6))},
        {"int64", Descriptor::int64(3000000000), QVariant(qint64(3000000000))},
        {"float", Descriptor::float32(0.5f), QVariant(0.5)},
        {"enumerator", Descriptor::enumerator(0xFFFFFFFFu), QVariant(qint64(0xFFFFFFFFu))},
        {"file", Descriptor::file(QStringLiteral("/a")), QVariant(QStringLiteral("/a"))},
        {"list", Descriptor::list({Descriptor::int32(1), Descriptor::text(QStringLiteral("x"))}),
         QVariant(QVariantList{qint64(1), QStringLiteral("x")})},
        {"reference", every, QVariant()},
        {"list holding a reference", Descriptor::list({Descriptor::int32(1), every}), QVariant()},
        {"null", Descriptor(), QVariant()},
    };
    for (const auto &row : rows) {
        const QVariant v = row.value.toPropertyList();
        EXPECT_EQ(v, row.expected) << row.what;
        // QVariant compares numbers of different types by value, so the type is checked
        // separately.
        EXPECT_EQ(v.typeId(), row.expected.typeId()) << row.what;
    }
}
