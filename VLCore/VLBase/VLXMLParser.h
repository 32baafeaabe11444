// XML text to property-list values: dictionaries, arrays and strings.
//
// The mapping, for each element:
// - an array element becomes a QVariantList of its children's values (their names
//   are dropped);
// - a dictionary element becomes a QVariantMap: each child under its name, each
//   attribute under its name as a string, non-blank text of its own under "#text";
// - an ignored element adds no level: its children join its parent;
// - an ignored container is dropped with everything inside;
// - any other element is a dictionary when it has child elements or attributes, else
//   the string of its text (verbatim, CDATA included; "" when empty).
// In a dictionary a name met again turns that entry into a QVariantList of the values
// in document order; a name met once keeps its plain value. The result is the
// dictionary of the top level, holding the root element (or, when the root is an
// ignored element, its children).
//
// The text is untrusted: a document type declaration that declares entities is
// refused (no expansion can blow up, nothing external is ever fetched), nesting
// deeper than the maximum depth is refused, and any well-formedness error fails the
// whole parse. A parser is a settings value; parse() may be called from any thread.
#pragma once

#include "VLError.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class VLXMLParser {
public:
    static constexpr int kDefaultMaximumDepth = 64;

    VLXMLParser() = default;

    // Element names are matched exactly (XML names are case-sensitive).
    void setArrayElements(const QStringList &names);
    void setDictionaryElements(const QStringList &names);
    void setIgnoredElements(const QStringList &names);
    void setIgnoredContainers(const QStringList &names);
    // Dictionary keys (element and attribute names) in lower case.
    void setLowercaseKeys(bool lowercase) { m_lowercaseKeys = lowercase; }
    bool lowercaseKeys() const { return m_lowercaseKeys; }
    // Levels of element nesting allowed, 1 to 512.
    void setMaximumDepth(int depth);
    int maximumDepth() const { return m_maximumDepth; }

    // Parses the whole text. On failure answers false, leaves *result empty and fills
    // the error (VLBaseError code -5, "Reading the XML text").
    bool parse(const QByteArray &xml, QVariantMap *result, VLError *error = nullptr) const;

private:
    friend class VLXMLParserRun;

    QSet<QString> m_arrayElements;
    QSet<QString> m_dictionaryElements;
    QSet<QString> m_ignoredElements;
    QSet<QString> m_ignoredContainers;
    bool m_lowercaseKeys = false;
    int m_maximumDepth = kDefaultMaximumDepth;
};
