// The sequential archives (typed streams) of labels, label lists, file names and channels
// lists: round trips, their field order as an independent decoder reads it, and refusal of
// damaged and short archives.
#include "VLAudioFilename.h"
#include "VLChannel.h"
#include "VLChannelsList.h"
#include "VLError.h"
#include "VLLabel.h"
#include "VLLabelList.h"
#include "VLTypedStream.h"

#include "TypedStreamOracle.h"
#include "ZarvoTest.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Makes a label of the given class and fills in the fields its kind archives with recognisable
// values, so that a field dropped or misplaced in the stream shows up in the comparison. The casts
// pick the setters by the label's real type; a range label goes through the first branch and can
// then also match the region or loop cast below.
std::shared_ptr<VLLabel> labelOfEveryField(const VLLabelClass &labelClass)
{
    std::shared_ptr<VLLabel> label = labelClass.create();
    label->setModifying(true);
    // rangeWithStart takes a start and an end, unlike the VLRange constructor, which takes a start
    // and a length: this range runs from 1.0 to 3.52 and is 2.52 long.
    if (auto *range = dynamic_cast<VLRangeLabel *>(label.get())) {
        // Range labels archive neither ID nor name.
        range->setRange(VLRange::rangeWithStart(1.0, 3.52));
        range->setLocked(true);
    } else {
        label->setPosition(2.0);
        label->setLabelID(7);
        label->setName(QStringLiteral("Verse"));
    }
    if (auto *region = dynamic_cast<VLRegion *>(label.get())) {
        region->setSync(44100);
        // The value needs more than 32 bits: its high word is 1 and its low word 2, so losing the
        // upper half or swapping the halves would change what is read back.
        region->setTimeStamp(0x100000002ULL);
    }
    if (auto *loop = dynamic_cast<VLLoop *>(label.get())) {
        loop->setLoopType(VLLoop::ForwardBackward);
        loop->setCrossfadeEnabled(true);
        loop->setCrossfadeType(VLLoop::CrossfadeType(2));
        loop->setCrossfadeLength(0.01);
        loop->setCrossfadeCurve(0.5f);
    }
    return label;
}

// What the archive of a label carries, as the label shows it.
QVariantMap archivedView(const VLLabel &label)
{
    // Starts from state() and sets the modifying flag and a loop's crossfade length from their own
    // getters, so both take part in the comparison whatever state() reports.
    QVariantMap view = label.state();
    view.insert(QStringLiteral("modifying"), label.modifying());
    if (const auto *loop = dynamic_cast<const VLLoop *>(&label))
        view.insert(QStringLiteral("crossfadeLength"), loop->crossfadeLength());
    return view;
}

// Fills the two channels with different fields: the left has a name and no waveforms, the right
// has abbreviation, extension, peak, clip count and two waveforms. Both get an RMS, as a NaN left
// in either would make the view unequal to itself. The fractions are exact in binary, so they
// survive the float round trip unchanged.
VLChannelsList &twoAnalysedChannels(VLChannelsList &list)
{
    const auto left = list.addChannelAtIndex(0);
    left->setName(QStringLiteral("Links"));
    left->setRMS(0.5f); // NaN, the value of "not measured", equals nothing
    const auto right = list.addChannelAtIndex(1);
    right->setAbbreviation(QStringLiteral("R"));
    right->setExtension(QStringLiteral("R"));
    right->setMax(0.75f);
    right->setClipped(3);
    right->setRMS(0.25f);
    const float entries[] = {0.5f, 0.125f};
    // This QByteArray constructor copies the 8 bytes (two floats), which matters because entries
    // is a local array and the waveform outlives it. The second waveform is made without a table.
    right->setWaveforms({VLMaxWaveform::waveformWithTable(QByteArray(reinterpret_cast<const char *>(entries), 8)),
                         VLWaveform::waveform()});
    return list;
}

// Turns a list into one map per channel, in channel order. Waveforms are represented by their
// types in sequence; whether table contents are compared too depends on what state() includes.
QVariantList channelsView(const VLChannelsList &list)
{
    QVariantList view;
    for (const auto &channel : list.channels()) {
        QVariantList types;
        for (const auto &w : channel->waveforms())
            types.append(w->type());
        QVariantMap state = channel->state();
        state.insert(QStringLiteral("types"), types);
        view.append(state);
    }
    return view;
}

// One form: how to write it, and how to read it back, answering what it read as a value
// to compare with what was written.
struct Form {
    std::string name;
    std::function<void(VLTypedStreamWriter &)> encode;
    // An empty optional means that decoding was refused. A decoder that reads something wrong
    // returns it as a value instead, so the mismatch appears in the comparison with expected.
    std::function<std::optional<QVariant>(VLTypedStreamReader &, VLError *)> decode;
    QVariant expected;
};

// Builds the table of cases that the round trip and damage tests both walk through. The lambdas
// hold their source objects by shared pointer or by value, so a Form stays usable after this
// function has returned.
std::vector<Form> everyForm()
{
    std::vector<Form> forms;
    for (int type = 0; type <= 5; ++type) {
        // The decode lambda captures this reference, so the class object must outlive the loop
        // pass; it is the object labelClassForType points to, not a local copy. The pointer is
        // dereferenced unchecked, so types 0 to 5 must all exist.
        const VLLabelClass &labelClass = *VLLabel::labelClassForType(type);
        const auto label = labelOfEveryField(labelClass);
        forms.push_back({labelClass.className, [label](VLTypedStreamWriter &w) { label->encodeWithCoder(w); },
                         [&labelClass](VLTypedStreamReader &r, VLError *error) -> std::optional<QVariant> {
                             const auto read = VLLabel::createWithCoder(labelClass, r, error);
                             if (!read)
                                 return std::nullopt;
                             return QVariant(archivedView(*read));
                         },
                         archivedView(*label)});
    }

    const auto mixed = VLLabelList::create();
    QVariantList mixedView;
    for (int type : {2, 0, 3, 4}) {
        mixed->addLabel(labelOfEveryField(*VLLabel::labelClassForType(type)));
        // The view is taken from the label at the back of the list, after it was added, so the
        // expected value describes the label as the list holds it.
        mixedView.append(archivedView(*mixed->list().back()));
    }
    // The returned decoder keeps one list and reuses it on each call. In the truncation test every
    // refused prefix therefore leaves one more marker in it, which does no harm there because the
    // contents are compared after a successful decode only.
    const auto readList = [](std::shared_ptr<VLLabelList> list) {
        return [list](VLTypedStreamReader &r, VLError *error) -> std::optional<QVariant> {
            // Without this marker a decoder that appended to the list would pass unnoticed. For
            // the empty marker list, the expected result is no labels at all, so a leftover marker
            // would be seen.
            list->addLabel(VLMarker::marker()); // replaced by what the archive holds
            if (!list->decodeWithCoder(r, error))
                return std::nullopt;
            QVariantList view;
            for (const auto &label : *list) {
                // Decoded labels must point back to the list that read them. A wrong owner is
                // reported as a string value, not as an empty optional, which would look like a
                // refused archive.
                if (label->owner() != list.get())
                    return QVariant(QStringLiteral("a label not owned by its list"));
                view.append(archivedView(*label));
            }
            return QVariant(view);
        };
    };
    forms.push_back({"mixed label list", [mixed](VLTypedStreamWriter &w) { mixed->encodeWithCoder(w); },
                     readList(VLLabelList::create()), mixedView});
    forms.push_back({"empty marker list", [](VLTypedStreamWriter &w) { VLMarkerList::create()->encodeWithCoder(w); },
                     readList(VLMarkerList::create()), QVariantList()});

    // Flattens the name's fields into a list in a fixed order. An absent optional becomes an
    // invalid QVariant, which keeps it apart from a present but empty string.
    const auto readName = [](VLTypedStreamReader &r, VLError *error) -> std::optional<QVariant> {
        const auto name = VLAudioFilename::createWithCoder(r, error);
        if (!name)
            return std::nullopt;
        const auto &f = name->fields();
        return QVariant(QVariantList{f.scheme, f.directory, f.filename, f.number,
                                     f.extension ? QVariant(*f.extension) : QVariant(),
                                     f.channelFormat ? QVariant(*f.channelFormat) : QVariant(),
                                     f.channelAbbreviations ? QVariant(*f.channelAbbreviations) : QVariant()});
    };
    // Every optional field is present here, and the case below leaves all three absent, so both
    // states of each optional go through the archive. In the expected lists SchemeDash appears as
    // 2 and SingleFile as 0.
    const VLAudioFilename split({VLAudioFilename::SchemeDash, QStringLiteral("/samples"), QStringLiteral("Piano"), 7,
                                 QStringLiteral("aif"), QStringLiteral("stereo"),
                                 QStringList{QStringLiteral("L"), QStringLiteral("R")}});
    forms.push_back({"split file name", [split](VLTypedStreamWriter &w) { split.encodeWithCoder(w); }, readName,
                     QVariantList{2u, "/samples", "Piano", 7u, "aif", "stereo", QStringList{"L", "R"}}});
    const VLAudioFilename single({VLAudioFilename::SingleFile, QString(), QStringLiteral("Take"),
                                  VLAudioFilename::kNoNumber, std::nullopt, std::nullopt, std::nullopt});
    forms.push_back({"single file name", [single](VLTypedStreamWriter &w) { single.encodeWithCoder(w); }, readName,
                     QVariantList{0u, "", "Take", VLAudioFilename::kNoNumber, QVariant(), QVariant(), QVariant()}});

    auto channels = VLChannelsList::create();
    twoAnalysedChannels(*channels);
    forms.push_back({"channels list", [channels](VLTypedStreamWriter &w) { channels->encodeWithCoder(w); },
                     [](VLTypedStreamReader &r, VLError *error) -> std::optional<QVariant> {
                         // Starts with five channels while the archive holds two, so the
                         // comparison fails unless decoding replaces the old channels. The list is
                         // new on each call, unlike the one in readList.
                         auto list = VLChannelsList::createWithChannelCount(5);
                         if (!list->decodeWithCoder(r, error))
                             return std::nullopt;
                         return QVariant(channelsView(*list));
                     },
                     channelsView(*channels)});
    return forms;
}

QByteArray archiveOf(const Form &form)
{
    VLTypedStreamWriter writer;
    form.encode(writer);
    return writer.data();
}

// Each form reads back what was written, and leaves nothing unread.
TEST(VLArchiveFormsTest, EveryFormRoundTrips)
{
    for (const Form &form : everyForm()) {
        SCOPED_TRACE(form.name);
        const QByteArray bytes = archiveOf(form);
        VLTypedStreamReader reader(bytes);
        VLError error;
        const std::optional<QVariant> read = form.decode(reader, &error);
        // An assertion, because the next line dereferences the optional. It ends the test at the
        // first form that cannot be read.
        ASSERT_TRUE(read) << error.description().toStdString();
        EXPECT_EQ(*read, form.expected);
        // Correct values are not enough: a decoder that skipped a trailing field would leave bytes
        // behind, and whatever follows in a larger stream would be read out of step.
        EXPECT_TRUE(reader.atEnd());
    }
}

// Every archive cut short, and one with a value of another type, is refused with an error.
TEST(VLArchiveFormsTest, ShortAndDamagedArchivesAreRefused)
{
    for (const Form &form : everyForm()) {
        SCOPED_TRACE(form.name);
        const QByteArray bytes = archiveOf(form);
        // Runs from the empty archive to one byte short of the whole. The full size is left out,
        // as that archive decodes.
        for (qsizetype size = 0; size < bytes.size(); ++size) {
            VLTypedStreamReader reader(bytes.left(size));
            VLError error;
            EXPECT_FALSE(form.decode(reader, &error)) << size << " bytes";
            EXPECT_FALSE(error.isNull()) << size << " bytes";
        }
        // This stream is complete and well formed, but its one value is an object holding a list,
        // so the refusal must come from the value's type and not from missing bytes.
        VLTypedStreamWriter other;
        other.writeObject(QVariantList{1, 2});
        VLTypedStreamReader reader(other.data());
        VLError error;
        EXPECT_FALSE(form.decode(reader, &error));
        EXPECT_FALSE(error.isNull());
    }
}

// Values that read well but do not fit: a label of another kind than the list's, a table
// type that does not exist, a name that is not a string. The list keeps what it held.
TEST(VLArchiveFormsTest, ValuesThatDoNotFitAreRefused)
{
    VLTypedStreamWriter regions;
    const auto regionList = VLRegionList::create();
    regionList->addRegionWithID(1, VLRange(1.0, 1.0));
    regionList->encodeWithCoder(regions);
    auto markers = VLMarkerList::create();
    // The position 4.0 differs from the region's start of 1.0, so the check below can tell the
    // original marker from one taken over from the archive.
    markers->addMarkerWithID(1, 4.0);
    VLTypedStreamReader regionReader(regions.data());
    VLError error;
    EXPECT_FALSE(markers->decodeWithCoder(regionReader, &error));
    // Ties the refusal to its cause: the reason must mention the label kind, so a general read
    // error would not satisfy the test. Rewording that message can break this line.
    EXPECT_NE(error.failureReason().indexOf(QStringLiteral("kind")), -1) << error.failureReason().toStdString();
    ASSERT_EQ(markers->count(), 1);
    EXPECT_EQ(markers->labelAtIndex(0)->position(), 4.0);

    // Written by hand as a one-channel archive, with its values in the order and types the decoder
    // expects, so that reading gets as far as the waveform type 9, the value that does not fit.
    VLTypedStreamWriter table;
    table.writeUInt32(1);
    for (int i = 0; i < 3; ++i)
        table.writeObject(QVariant());
    table.writeFloat(1.0f);
    table.writeInt32(0);
    table.writeFloat(1.0f);
    table.writeUInt32(1);
    table.writeInt32(9);
    table.writeObject(QByteArray(4, '\0'));
    auto channels = VLChannelsList::createWithChannelCount(2);
    VLTypedStreamReader tableReader(table.data());
    // Clears the error left by the marker case; otherwise the isNull check below would pass on the
    // old error even if this decode reported none.
    error = VLError();
    EXPECT_FALSE(channels->decodeWithCoder(tableReader, &error));
    EXPECT_FALSE(error.isNull());
    // The archive announces one channel and the list held two, so a count of 2 shows that the
    // refused decode did not replace the channels.
    EXPECT_EQ(channels->count(), 2u);

    VLTypedStreamWriter name;
    name.writeDouble(1.0);
    name.writeUInt32(1);
    // The name's place in a marker's sequence (position, ID, name, two flags) holds a list
    // containing a string, which is a valid object of the wrong class.
    name.writeObject(QVariantList{QStringLiteral("not a name")});
    name.writeFlag(false);
    name.writeFlag(false);
    VLTypedStreamReader nameReader(name.data());
    error = VLError();
    EXPECT_FALSE(VLLabel::createWithCoder(VLMarker::staticClass(), nameReader, &error));
    EXPECT_FALSE(error.isNull());
}

// node-typedstream reads the values of a loop and of a file name in their fixed order and
// types.
TEST(VLArchiveFormsTest, AnIndependentDecoderReadsTheFieldOrder)
{
    ZARVO_REQUIRE_ORACLE(ZarvoTest::missingTypedStreamOracle());
    VLTypedStreamWriter loop;
    labelOfEveryField(VLLoop::staticClass())->encodeWithCoder(loop);
    VLTypedStreamWriter name;
    VLAudioFilename({VLAudioFilename::SchemeDotted, QStringLiteral("/s"), QStringLiteral("Pad"), 3,
                     QStringLiteral("wav"), std::nullopt, QStringList{QStringLiteral("L")}})
        .encodeWithCoder(name);
    QJsonArray decoded;
    std::string why;
    // Both streams go to the decoder in one call, and the result has one element per stream in the
    // same order, loop first.
    ASSERT_TRUE(ZarvoTest::decodeTypedStreams({loop.data(), name.data()}, &decoded, &why)) << why;

    // One value a group: plain values as numbers (flags 0 and 1), objects in the oracle's form.
    const auto groups = [](const std::vector<QJsonValue> &values) {
        // Wraps each value in an array of its own, so the values 1.0 and 1 become [[1.0],[1]], the
        // shape in which the decoder reports separately written values.
        QJsonArray array;
        for (const QJsonValue &v : values)
            array.append(ZarvoTest::jsonArray(v));
        return array;
    };
    const auto object = [](const QVariant &v) { return ZarvoTest::typedStreamOracleJson(v); };
    // The loop reads as start 1.0, two flags, end 3.52 (the end, not the length 2.52), loop type
    // and crossfade switch, then crossfade type 2, length 0.01 and curve 0.5. In the name, the
    // first 3 is the scheme and the second the number; the absent channel format still takes its
    // place as an empty object, so later fields do not shift.
    const QJsonArray expected = ZarvoTest::jsonArray(
        groups({1.0, 1, 1, 3.52, 1, 1, 2, 0.01, 0.5}),
        groups({3, object(QStringLiteral("/s")), object(QStringLiteral("Pad")), 3, object(QStringLiteral("wav")),
                object(QVariant()), object(QStringList{QStringLiteral("L")})}));
    EXPECT_EQ(decoded, expected) << QJsonDocument(decoded).toJson(QJsonDocument::Compact).toStdString();
}

// A label list iterates in list order, and rangeWithLabel spans a label.
TEST(VLArchiveFormsTest, ListOrderAndLabelRanges)
{
    auto list = VLLabelList::create();
    // The types are deliberately out of numeric order: a list that sorted them would iterate as 0,
    // 3, 5.
    for (int type : {3, 0, 5})
        list->addLabel(labelOfEveryField(*VLLabel::labelClassForType(type)));
    std::vector<int> types;
    for (const auto &label : *list)
        types.push_back(label->type());
    EXPECT_EQ(types, (std::vector<int>{3, 0, 5}));
    // The length is written as a subtraction because 3.52 - 1.0 in double arithmetic need not
    // equal the literal 2.52.
    EXPECT_TRUE(VLRange::rangeWithLabel(*list->labelAtIndex(0)).isEqualToRange(VLRange(1.0, 3.52 - 1.0)));
    // A label with a position and no extent gives a range of zero length at that position, here
    // 2.0.
    EXPECT_TRUE(VLRange::rangeWithLabel(*list->labelAtIndex(1)).isEqualToRange(VLRange(2.0, 0.0)));
}

} // namespace
