/*
 * Turns the analysis of a channel list into a record map and archive bytes, and puts such a record
 * back into a list. Writing goes through buildRecord, which stores its tables little-endian, and
 * then through VLTypedStream. Reading goes from recordFromData through readRecord to applyRecord,
 * which swaps the tables if their order differs from the host's. With several files, readRecords
 * has to visit them in ascending order, because the byte order found in file 0 is carried over to
 * the later ones.
 */
#include "VLChannelsList.h"

#include "VLByteOrder.h"
#include "VLTypedStream.h"
#include "VLValue.h"

namespace VLAnalysisRecord {

namespace {

const QString kChannels = QStringLiteral("Channels");
const QString kDifference = QStringLiteral("Difference");
const QString kDate = QStringLiteral("Date");
const QString kTablesAreBigEndian = QStringLiteral("TablesAreBigEndian");

enum class Tables { Copied, Borrowed };

// A table in the stored byte order (little-endian). Borrowed bytes point into the
// waveform itself: valid only while it is unchanged, for a record archived at once.
QByteArray storedTable(const VLWaveform &w, Tables tables)
{
    const QByteArray entries = w.table();
    if (!VLByteOrder::kHostIsBigEndian)
        return tables == Tables::Borrowed ? entries : QByteArray(entries.constData(), entries.size());
    // This constructor makes a deep copy, so the swap below leaves the waveform's own table alone.
    // A big-endian host therefore gets a copy even when Borrowed was asked for.
    QByteArray out(entries.constData(), entries.size());
    char *p = out.data();
    // The table is swapped as 4-byte words. A tail shorter than that stays as it is: 10 bytes are
    // swapped at 0 and 4, and the last two are left.
    for (qsizetype i = 0; i + 4 <= out.size(); i += 4)
        VLByteOrder::detail::store<uint32_t>(p + i, VLByteOrder::swap32(VLByteOrder::detail::load<uint32_t>(p + i)));
    return out;
}

// States are packed in the set's iteration order, and channels the list does not have are skipped.
// applyRecord places them by position alone: channels 0 and 2 saved together come back as two
// neighbouring channels.
QVariantMap buildRecord(const VLChannelsList &list, const VLChannelSet &channels, Contents contents,
                        const QDateTime &date, Tables tables)
{
    QVariantList states;
    for (uint32_t i : channels) {
        const auto c = list.channel(i);
        if (!c)
            continue;
        QVariantMap s;
        if (contents == Contents::FullStates) {
            s = c->stateWithoutTables();
        } else {
            s.insert(QStringLiteral("Clipped"), QVariant(int(c->clipped())));
            s.insert(QStringLiteral("Max"), QVariant(c->max()));
            s.insert(QStringLiteral("RMS"), QVariant(c->rms()));
        }
        // Relies on the type values running without a gap from MaxType to MeanType. An empty
        // waveform leaves no key, so applyRecord has nothing to swap for it.
        for (int type = VLWaveform::MaxType; type <= VLWaveform::MeanType; ++type) {
            const auto w = c->waveformForType(type);
            if (w && w->numberOfEntries() > 0)
                s.insert(w->stateKey(), storedTable(*w, tables));
        }
        states.append(s);
    }
    QVariantMap r;
    r.insert(kChannels, states);
    // In the reduced form a difference of exactly -2.0 is left out, and readRecord then falls back
    // to 0.0.
    if (contents == Contents::FullStates || list.difference() != -2.0f)
        r.insert(kDifference, QVariant(list.difference()));
    r.insert(kDate, date);
    // False on every host, since storedTable has already brought the entries to little-endian. It
    // must be written out, because a record without this key is read as big-endian.
    r.insert(kTablesAreBigEndian, false);
    return r;
}

} // namespace

// Copies the tables, so the returned map may be kept while the waveforms change.
QVariantMap recordForChannels(const VLChannelsList &list, const VLChannelSet &channels, Contents contents,
                              const QDateTime &date)
{
    return buildRecord(list, channels, contents, date, Tables::Copied);
}

QByteArray archivedRecord(const QVariantMap &record, VLError *error)
{
    return VLTypedStream::archivedData(record, error);
}

QByteArray analysisDataForChannels(const VLChannelsList &list, const VLChannelSet &channels, Contents contents,
                                   VLError *error)
{
    // The tables go straight from the waveforms into the archive.
    return archivedRecord(buildRecord(list, channels, contents, QDateTime::currentDateTimeUtc(), Tables::Borrowed),
                          error);
}

QList<QByteArray> analysisPiecesForChannels(const VLChannelsList &list, const VLChannelSet &channels,
                                           Contents contents, qsizetype separateFrom, VLError *error)
{
    return VLTypedStream::archivedPieces(
        buildRecord(list, channels, contents, QDateTime::currentDateTimeUtc(), Tables::Borrowed), separateFrom, error);
}

// Empty data and a root that is not a map both give no record. With ReferenceData the tables may
// point into `data`, so the caller keeps those bytes alive and passes them on to applyRecord.
std::optional<QVariantMap> recordFromData(const QByteArray &data, RecordTables tables)
{
    if (data.isEmpty())
        return std::nullopt;
    const QVariant root = tables == RecordTables::ReferenceData ? VLTypedStream::unarchiveObjectReferencingBytes(data)
                                                                : VLTypedStream::unarchiveObject(data);
    if (root.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return root.toMap();
}

bool tablesAreBigEndian(const QVariantMap &record)
{
    const auto it = record.constFind(kTablesAreBigEndian);
    return it == record.constEnd() || VLValue::toBool(*it);
}

VLChannelSet applyRecord(VLChannelsList &list, const QVariantMap &record, uint32_t firstChannel, bool tablesBigEndian,
                         const QByteArray &data)
{
    // Collects each channel that was given a state, even if that state held no table.
    VLChannelSet filled;
    const QVariantList states = VLValue::listForKey(record, kChannels);
    for (qsizetype k = 0; k < states.size(); ++k) {
        // Added in 64 bits so that the sum cannot wrap: channel 4294967295 plus 1 gives
        // 4294967296, which fails the count test, where 32 bits would give channel 0. States
        // beyond the last channel are dropped.
        const uint64_t index = uint64_t(firstChannel) + uint64_t(k);
        if (index >= list.count())
            break;
        const auto c = list.channel(uint32_t(index));
        const QVariantMap state = VLValue::toMap(states[k]);
        // Must come before the swap, which works in place on the tables this call has just set.
        c->setState(state, data);
        // Only the tables that came from this record are in its byte order.
        if (tablesBigEndian != VLByteOrder::kHostIsBigEndian)
            for (const auto &w : c->waveforms())
                if (!w->stateKey().isEmpty() && state.contains(w->stateKey()))
                    w->swap();
        filled.insert(uint32_t(index));
    }
    return filled;
}

bool readRecord(VLChannelsList &list, const std::optional<QVariantMap> &record, uint32_t file, bool *bigEndian,
                const QByteArray &data)
{
    // A missing or empty record at any file index calls removeAnalysis on the whole list, so
    // channels filled from earlier files do not stay behind half complete.
    if (!record || record->isEmpty()) {
        list.removeAnalysis();
        return false;
    }
    if (file == 0) {
        *bigEndian = tablesAreBigEndian(*record);
        list.setDifference(VLValue::floatForKey(*record, kDifference, 0.0f));
    }
    // The file index doubles as the first channel: file 2 fills from channel 2 on, while a file 0
    // with two states fills channels 0 and 1.
    applyRecord(list, *record, file, *bigEndian, data);
    return true;
}

bool readRecords(VLChannelsList &list, const VLAnalysisRecordSource &source)
{
    const uint32_t files = source.numberOfAnalysisFiles();
    if (files == 0) {
        list.removeAnalysis();
        return false;
    }
    bool bigEndian = true;
    for (uint32_t i = 0; i < files; ++i) {
        // The tables are views into `data`, which the channels keep until they copy them in.
        const QByteArray data = source.analysisRecordForFile(i);
        if (!readRecord(list, recordFromData(data, RecordTables::ReferenceData), i, &bigEndian, data))
            return false;
    }
    return true;
}

} // namespace VLAnalysisRecord
