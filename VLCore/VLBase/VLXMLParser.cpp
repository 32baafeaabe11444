/*
 * Turns XML text into nested QVariant values by recursion over a stream reader. parse() makes a
 * VLXMLParserRun for each call; its run() pulls tokens and hands the root's start tag to
 * element(), which calls itself for child elements, gathers their values in a Container and adds
 * the finished value to the parent's. A false from any level ends the whole parse, and the reason
 * kept by fail() goes into the error.
 */
#include "VLXMLParser.h"

#include <QHash>
#include <QXmlStreamReader>
#include <algorithm>

namespace {

const QString kTextKey = QStringLiteral("#text");

QSet<QString> toSet(const QStringList &names)
{
    return QSet<QString>(names.begin(), names.end());
}

// A container being filled: an array, or a dictionary whose repeated names collect
// their values in lists kept apart until the end (appending to a list held inside a
// QVariant would copy it each time).
struct Container {
    bool isArray = false;
    QVariantMap map;
    QHash<QString, QVariantList> repeated;
    QVariantList list;

    // A name is in map or in repeated, never in both. For values 1, 2, 3 under one name, map holds
    // 1; the second moves both to repeated as [1, 2]; the third is appended there.
    void add(const QString &key, const QVariant &value)
    {
        if (isArray) {
            list.append(value);
            return;
        }
        auto rep = repeated.find(key);
        if (rep != repeated.end()) {
            rep->append(value);
            return;
        }
        auto it = map.find(key);
        if (it == map.end()) {
            map.insert(key, value);
        } else {
            repeated.insert(key, QVariantList{*it, value});
            map.erase(it);
        }
    }

    QVariantMap dictionary() const
    {
        QVariantMap out = map;
        for (auto it = repeated.cbegin(); it != repeated.cend(); ++it)
            out.insert(it.key(), it.value());
        return out;
    }
};

} // namespace

// One parse: the reader and the recursion over elements.
class VLXMLParserRun {
public:
    VLXMLParserRun(const VLXMLParser &settings, const QByteArray &xml)
        : m_settings(settings), m_reader(xml)
    {
        // Prefixes stay part of the names, and one that is never declared is no error.
        m_reader.setNamespaceProcessing(false);
        // Belt and braces: entity declarations are refused outright below.
        m_reader.setEntityExpansionLimit(64);
    }

    bool run(QVariantMap *result)
    {
        Container top;
        while (!m_reader.atEnd()) {
            const auto token = m_reader.readNext();
            // The declaration comes before the root element, so a refusal here ends the parse
            // before any entity reference in the content is read.
            if (token == QXmlStreamReader::DTD && !checkDTD())
                return false;
            if (token == QXmlStreamReader::StartElement && !element(top, 1))
                return false;
        }
        // atEnd() is also true after an error, so leaving the loop does not yet mean success.
        if (m_reader.hasError())
            return fail(m_reader.errorString());
        *result = top.dictionary();
        return true;
    }

    QString failure() const { return m_failure; }

private:
    bool fail(const QString &why)
    {
        if (m_failure.isEmpty()) {
            m_failure = QStringLiteral("The XML text is not readable (line %1, column %2): %3")
                            .arg(m_reader.lineNumber())
                            .arg(m_reader.columnNumber())
                            .arg(why);
        }
        return false;
    }

    bool checkDTD()
    {
        if (!m_reader.entityDeclarations().isEmpty() ||
            m_reader.text().contains(QLatin1String("<!ENTITY"), Qt::CaseInsensitive))
            return fail(QStringLiteral("entity declarations are not accepted."));
        return true;
    }

    QString key(QStringView name) const
    {
        return m_settings.m_lowercaseKeys ? name.toString().toLower() : name.toString();
    }

    // Skips the rest of the current element (its start tag has been read), still
    // checking depth so that a deep ignored container cannot run the reader down.
    bool skip(int depth)
    {
        // Counts the open descendants, so the end tag met at level 0 is the skipped element's own.
        // With a maximum of 64 and an element skipped at depth 63, a child passes (64) and a
        // grandchild fails (65).
        int level = 0;
        while (!m_reader.atEnd()) {
            const auto token = m_reader.readNext();
            if (token == QXmlStreamReader::StartElement) {
                if (depth + ++level > m_settings.m_maximumDepth)
                    return fail(QStringLiteral("the elements are nested too deeply."));
            } else if (token == QXmlStreamReader::EndElement) {
                if (level-- == 0)
                    return true;
            }
        }
        // Reached only when the reader stopped before this element's end tag, which is an error.
        return fail(m_reader.errorString());
    }

    // Reads the element whose start tag was just read and adds its value to parent.
    bool element(Container &parent, int depth)
    {
        if (depth > m_settings.m_maximumDepth)
            return fail(QStringLiteral("the elements are nested too deeply."));

        const QString name = m_reader.qualifiedName().toString();
        // For a name in several sets, ignored container wins, then ignored element, array and
        // dictionary. The name is matched as written; lower case applies only to keys.
        if (m_settings.m_ignoredContainers.contains(name))
            return skip(depth);
        const bool ignored = m_settings.m_ignoredElements.contains(name);
        const bool isArray = !ignored && m_settings.m_arrayElements.contains(name);
        const bool isDictionary = !ignored && m_settings.m_dictionaryElements.contains(name);

        Container own;
        own.isArray = isArray;
        // An ignored element's children join the parent container directly.
        Container &target = ignored ? parent : own;
        bool hasChildren = false;

        // Copied now because the reader's attributes belong to the current token, and the next
        // readNext() replaces them.
        const QXmlStreamAttributes attributes = m_reader.attributes();
        if (!ignored && !isArray) {
            // Attributes go in before children: <a id="1"><id>2</id></a> gives id the list ["1",
            // "2"]. Those of array and ignored elements are dropped.
            for (const QXmlStreamAttribute &a : attributes)
                own.add(key(a.qualifiedName()), a.value().toString());
        }

        QString text;
        while (!m_reader.atEnd()) {
            const auto token = m_reader.readNext();
            if (token == QXmlStreamReader::StartElement) {
                hasChildren = true;
                // An ignored element still counts as a level here, although it adds none to the
                // result.
                if (!element(target, depth + 1))
                    return false;
            } else if (token == QXmlStreamReader::Characters) {
                // Child elements split the text into pieces, which are joined: x<b/>y gives "xy".
                text += m_reader.text();
            } else if (token == QXmlStreamReader::EndElement) {
                // The children have already added themselves to the parent; the element's own text
                // is dropped.
                if (ignored)
                    return true;
                QVariant value;
                if (isArray) {
                    value = own.list;
                } else if (isDictionary || hasChildren || !attributes.isEmpty()) {
                    // Trimming only decides whether there is text to keep; it is stored with its
                    // spaces.
                    if (!text.trimmed().isEmpty())
                        own.add(kTextKey, text);
                    value = own.dictionary();
                } else {
                    value = text;
                }
                parent.add(key(name), value);
                return true;
            }
        }
        return fail(m_reader.errorString());
    }

    const VLXMLParser &m_settings;
    QXmlStreamReader m_reader;
    QString m_failure;
};

// Each of these setters replaces the earlier set and does not add to it.
void VLXMLParser::setArrayElements(const QStringList &names)
{
    m_arrayElements = toSet(names);
}

void VLXMLParser::setDictionaryElements(const QStringList &names)
{
    m_dictionaryElements = toSet(names);
}

void VLXMLParser::setIgnoredElements(const QStringList &names)
{
    m_ignoredElements = toSet(names);
}

void VLXMLParser::setIgnoredContainers(const QStringList &names)
{
    m_ignoredContainers = toSet(names);
}

void VLXMLParser::setMaximumDepth(int depth)
{
    // The parse recurses once per level: keep the stack small whatever is asked.
    m_maximumDepth = std::clamp(depth, 1, 512);
}

bool VLXMLParser::parse(const QByteArray &xml, QVariantMap *result, VLError *error) const
{
    QVariantMap out;
    VLXMLParserRun run(*this, xml);
    const bool ok = run.run(&out);
    // A caller may pass no result and only learn whether the text parses.
    if (result)
        *result = ok ? out : QVariantMap();
    if (!ok)
        return VLSetError(error, VLError::errorWithReason(-5, QStringLiteral("Reading the XML text"),
                                                          run.failure()));
    return true;
}
