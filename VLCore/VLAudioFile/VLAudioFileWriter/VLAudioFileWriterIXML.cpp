// The iXML document written into WAVE, AIFF and Sound Designer II files: the declaration,
// then one element per line, lines ended by CR as the format's first writers did.
#include "VLHeaderChunks.h"

#include "VLMetadata.h"
#include "VLMetadataKeys.h"
#include "VLValue.h"

#include <QXmlStreamWriter>

namespace VLHeaderChunks {

namespace {

constexpr uint32_t kIXMLCategory = 0x1000;

// The characters XML 1.0 can hold; the others (controls, non-characters, lone
// surrogates) are dropped rather than make the document unreadable.
QString xmlText(const QString &text)
{
    QString clean;
    clean.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            clean.append(ch);
            clean.append(text[++i]);
            continue;
        }
        const char16_t u = ch.unicode();
        const bool allowed = u == u'\t' || u == u'\n' || u == u'\r' || (u >= 0x20 && u < 0xD800) ||
                             (u >= 0xE000 && u <= 0xFFFD);
        if (allowed)
            clean.append(ch);
    }
    return clean;
}

// An element name from a metadata key: upper case, letters, digits, '_', '-' and '.'
// only, never starting with a digit, '-' or '.'.
QString elementName(const QString &key)
{
    QString name;
    for (QChar ch : key.toUpper()) {
        const char c = ch.toLatin1();
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        name.append(ok ? QChar::fromLatin1(c) : u'_');
    }
    if (name.isEmpty() || !((name[0] >= u'A' && name[0] <= u'Z') || name[0] == u'_'))
        name.prepend(u'_');
    return name;
}

class Document {
public:
    explicit Document(QByteArray *out) : m_xml(out) {}

    void begin()
    {
        m_xml.writeStartDocument();
        lineEnd();
        m_xml.writeStartElement(QStringLiteral("BWFXML"));
        lineEnd();
        element(QStringLiteral("IXML_VERSION"), QStringLiteral("1.5"));
    }
    // No line end after the root: the document ends with its closing tag.
    void end() { m_xml.writeEndElement(); }

    void element(const QString &name, const QString &text)
    {
        m_xml.writeTextElement(name, xmlText(text));
        lineEnd();
    }

    void value(const QVariant &v, const QString &key)
    {
        // Other arrays are repeated elements of the key, as readers fold them (and as keys
        // shorter than "_list" must be written).
        if (VLValue::isArray(v) && !key.endsWith(QLatin1String("_list"), Qt::CaseInsensitive)) {
            for (const QVariant &member : VLValue::toList(v))
                value(member, key);
            return;
        }
        if (VLValue::isString(v)) {
            element(elementName(key), VLValue::toString(v));
            return;
        }
        m_xml.writeStartElement(elementName(key));
        if (VLValue::isDictionary(v)) {
            const QVariantMap map = VLValue::toMap(v);
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                value(it.value(), it.key());
        } else if (VLValue::isArray(v)) {
            // TRACK_LIST holds TRACK_COUNT and one TRACK element per member.
            const QString member = key.chopped(5);
            const QVariantList list = VLValue::toList(v);
            element(elementName(member + QLatin1String("_COUNT")), QString::number(list.size()));
            for (const QVariant &m : list)
                value(m, member);
        } else {
            // Numbers and data have no text here: the element stays empty.
            m_xml.writeCharacters(QString());
        }
        m_xml.writeEndElement();
        lineEnd();
    }

    void startBlock(const QString &name)
    {
        m_xml.writeStartElement(name);
        lineEnd();
    }
    void endBlock()
    {
        m_xml.writeEndElement();
        lineEnd();
    }

private:
    void lineEnd() { m_xml.writeCharacters(QStringLiteral("\r")); }

    QXmlStreamWriter m_xml;
};

} // namespace

bool hasIXMLMetadata(const QVariantMap &metadata)
{
    return hasAnyKey(metadata, VLMetadataKeys::iXMLKeys());
}

QByteArray iXMLDocument(const QVariantMap &metadata, QSet<QString> *carried)
{
    QByteArray out;
    Document doc(&out);
    doc.begin();
    QStringList keys = VLMetadata::keysForCategoryMask(kIXMLCategory);
    if (keys.isEmpty())
        keys = VLMetadataKeys::iXMLKeys();
    for (const QString &key : keys) {
        const auto it = metadata.constFind(key);
        if (it != metadata.cend())
            doc.value(*it, key);
    }
    if (hasAnyKey(metadata, VLMetadataKeys::broadcastWaveKeys())) {
        doc.startBlock(QStringLiteral("BEXT"));
        doc.element(QStringLiteral("BWF_VERSION"), QStringLiteral("1.0"));
        const std::pair<const char *, const char *> fields[] = {
            {"BWF_DESCRIPTION", "description"},
            {"BWF_ORIGINATOR", "originator"},
            {"BWF_ORIGINATOR_REFERENCE", "originatorReference"},
            {"BWF_ORIGINATION_DATE", "originationDate"},
            {"BWF_ORIGINATION_TIME", "originationTime"}};
        for (const auto &[element, key] : fields) {
            const auto it = metadata.constFind(QLatin1String(key));
            if (it != metadata.cend())
                doc.element(QLatin1String(element), VLValue::toString(*it));
        }
        const auto reference = metadata.constFind(QStringLiteral("timeReference"));
        if (reference != metadata.cend()) {
            const uint64_t value = VLValue::toUInt64(*reference);
            doc.element(QStringLiteral("BWF_TIME_REFERENCE_LOW"), QString::number(uint32_t(value)));
            doc.element(QStringLiteral("BWF_TIME_REFERENCE_HIGH"), QString::number(uint32_t(value >> 32)));
        }
        for (const auto &[element, key] : {std::pair{"BWF_UMID", "smpteUMID"},
                                           std::pair{"BWF_CODING_HISTORY", "codingHistory"}}) {
            const auto it = metadata.constFind(QLatin1String(key));
            if (it == metadata.cend())
                continue;
            const QString text = VLValue::isString(*it) ? VLValue::toString(*it)
                                                         : QString::fromLatin1(VLValue::toData(*it).toHex());
            doc.element(QLatin1String(element), text);
        }
        doc.endBlock();
    }
    doc.end();
    noteCarried(metadata, VLMetadataKeys::iXMLKeys(), carried);
    noteCarried(metadata, VLMetadataKeys::broadcastWaveKeys(), carried);
    return out;
}

} // namespace VLHeaderChunks
