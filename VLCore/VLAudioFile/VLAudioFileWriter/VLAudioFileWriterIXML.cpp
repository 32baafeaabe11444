// The iXML document written into WAVE and AIFF files.
#include "VLHeaderChunks.h"

#include "VLMetadata.h"
#include "VLMetadataKeys.h"
#include "VLValue.h"

namespace VLHeaderChunks {

namespace {

constexpr uint32_t kIXMLCategory = 0x1000;

// Markup characters escaped; control characters, which XML 1.0 cannot hold at all, dropped.
QByteArray escaped(const QString &text)
{
    QString clean;
    clean.reserve(text.size());
    for (QChar ch : text)
        if (ch.unicode() >= 0x20 || ch == u'\t' || ch == u'\n' || ch == u'\r')
            clean.append(ch);
    return clean.toHtmlEscaped().toUtf8();
}

// An element name from a metadata key: upper case, letters, digits, '_', '-' and '.'
// only, never starting with a digit, '-' or '.'.
QByteArray elementName(const QString &key)
{
    QByteArray name;
    for (QChar ch : key.toUpper()) {
        const char c = ch.toLatin1();
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        name.append(ok ? c : '_');
    }
    if (name.isEmpty() || !((name[0] >= 'A' && name[0] <= 'Z') || name[0] == '_'))
        name.prepend('_');
    return name;
}

void appendValue(QByteArray &out, const QVariant &value, const QString &key);

void appendElement(QByteArray &out, const QByteArray &name, const QByteArray &content)
{
    out += '<' + name + '>' + content + "</" + name + ">\r";
}

QByteArray contentOf(const QVariant &value, const QString &key)
{
    if (VLValue::isString(value))
        return escaped(VLValue::toString(value));
    QByteArray content;
    if (VLValue::isDictionary(value)) {
        const QVariantMap map = VLValue::toMap(value);
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            appendValue(content, it.value(), it.key());
    } else if (VLValue::isArray(value)) {
        // TRACK_LIST holds TRACK_COUNT and one TRACK element per member.
        const QString member = key.chopped(5);
        const QVariantList list = VLValue::toList(value);
        appendElement(content, elementName(member + QLatin1String("_COUNT")), QByteArray::number(list.size()));
        for (const QVariant &v : list)
            appendValue(content, v, member);
    }
    return content;
}

void appendValue(QByteArray &out, const QVariant &value, const QString &key)
{
    // Other arrays are repeated elements of the key, as readers fold them (and as keys
    // shorter than "_list" must be written).
    if (VLValue::isArray(value) && !key.endsWith(QLatin1String("_list"), Qt::CaseInsensitive)) {
        for (const QVariant &v : VLValue::toList(value))
            appendValue(out, v, key);
        return;
    }
    appendElement(out, elementName(key), contentOf(value, key));
}

} // namespace

bool hasIXMLMetadata(const QVariantMap &metadata)
{
    return hasAnyKey(metadata, VLMetadataKeys::iXMLKeys());
}

QByteArray iXMLDocument(QVariantMap *m)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r<BWFXML>\r<IXML_VERSION>1.5</IXML_VERSION>\r";
    QStringList keys = VLMetadata::keysForCategoryMask(kIXMLCategory);
    if (keys.isEmpty())
        keys = VLMetadataKeys::iXMLKeys();
    for (const QString &key : keys) {
        const auto it = m->constFind(key);
        if (it != m->cend())
            appendValue(out, *it, key);
    }
    if (hasAnyKey(*m, VLMetadataKeys::broadcastWaveKeys())) {
        out += "<BEXT>\r";
        appendElement(out, "BWF_VERSION", "1.0");
        const std::pair<const char *, const char *> fields[] = {
            {"BWF_DESCRIPTION", "description"},
            {"BWF_ORIGINATOR", "originator"},
            {"BWF_ORIGINATOR_REFERENCE", "originatorReference"},
            {"BWF_ORIGINATION_DATE", "originationDate"},
            {"BWF_ORIGINATION_TIME", "originationTime"}};
        for (const auto &[element, key] : fields) {
            const auto it = m->constFind(QLatin1String(key));
            if (it != m->cend())
                appendElement(out, element, escaped(VLValue::toString(*it)));
        }
        const auto reference = m->constFind(QStringLiteral("timeReference"));
        if (reference != m->cend()) {
            const uint64_t value = VLValue::toUInt64(*reference);
            appendElement(out, "BWF_TIME_REFERENCE_LOW", QByteArray::number(uint32_t(value)));
            appendElement(out, "BWF_TIME_REFERENCE_HIGH", QByteArray::number(uint32_t(value >> 32)));
        }
        for (const auto &[element, key] : {std::pair{"BWF_UMID", "smpteUMID"},
                                           std::pair{"BWF_CODING_HISTORY", "codingHistory"}}) {
            const auto it = m->constFind(QLatin1String(key));
            if (it == m->cend())
                continue;
            const QString text = VLValue::isString(*it) ? VLValue::toString(*it)
                                                         : QString::fromLatin1(VLValue::toData(*it).toHex());
            appendElement(out, element, escaped(text));
        }
        out += "</BEXT>\r";
    }
    out += "</BWFXML>";
    removeKeys(m, VLMetadataKeys::iXMLKeys());
    removeKeys(m, VLMetadataKeys::broadcastWaveKeys());
    return out;
}

} // namespace VLHeaderChunks
