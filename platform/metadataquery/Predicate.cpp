/*
 * Builds predicate trees and tests items against them. A comparison reads its constant in every
 * form up front, as folded text, number and local day, because the attribute's type is known only
 * once an item is looked up. Evaluation walks the tree, asks the lookup for each attribute it
 * reaches and lets the type of the value that comes back choose the reading. Nodes are shared as
 * const between copies of a predicate, so after building only the atomic warning flags change,
 * which lets several threads evaluate one tree.
 */
#include "Predicate.h"

#include "VLStrings.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <QtDebug>
#include <atomic>
#include <cmath>

namespace platform::metadataquery {

// Filled by the factory functions and then held as const. A field belongs to the kinds named above
// it; for the other kinds it keeps its default and is not read.
struct Predicate::Node {
    enum class Kind { Never, Comparison, All, Any } kind = Kind::Never;
    // Comparison
    QString attribute;
    Operator op = Operator::Equal;
    unsigned options = 0;
    QVariant value;
    // The constant read once in each form an attribute may need; an empty optional is a
    // constant that does not parse as that kind.
    QString foldedText;
    std::optional<double> number;
    std::optional<QDate> day;
    // The constant's local day as [dayStart, nextDayStart) in ms since the epoch.
    qint64 dayStart = 0;
    qint64 nextDayStart = 0;
    // Mutable and atomic because evaluation sees a const node from several threads at once.
    mutable std::atomic_bool warnedNumber{false};
    mutable std::atomic_bool warnedDate{false};
    // All / Any
    std::vector<Predicate> operands;
};

namespace {

// Numeric variants convert directly. Text is tried in the C locale first, so "1.5" reads the same
// on every system, and only then in the user's locale.
std::optional<double> parseNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString: {
        bool ok = false;
        const double n = value.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(n))
            return n;
        // The user's own locale writes "1,5".
        const double local = QLocale::system().toDouble(value.toString().trimmed(), &ok);
        if (ok && std::isfinite(local))
            return local;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QDate> parseDay(const QVariant &value)
{
    if (value.typeId() == QMetaType::QDateTime) {
        const QDateTime t = value.toDateTime();
        // The day is the one on the user's clock: 23:30 UTC on 5 March is 6 March at UTC+1.
        return t.isValid() ? std::optional<QDate>(t.toLocalTime().date()) : std::nullopt;
    }
    if (value.typeId() == QMetaType::QDate)
        return value.toDate().isValid() ? std::optional<QDate>(value.toDate()) : std::nullopt;
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString text = value.toString().trimmed();
    QDate day = QDate::fromString(text, Qt::ISODate);
    if (!day.isValid()) {
        const QDateTime t = QDateTime::fromString(text, Qt::ISODate);
        if (t.isValid())
            day = t.toLocalTime().date();
    }
    // The locale's own formats come last, so a text that ISO parsing accepts means the same day
    // under every locale.
    if (!day.isValid())
        day = QLocale::system().toDate(text, QLocale::ShortFormat);
    if (!day.isValid())
        day = QLocale::system().toDate(text, QLocale::LongFormat);
    return day.isValid() ? std::optional<QDate>(day) : std::nullopt;
}

// Needs only == and < of T; the other orderings are derived by swapping or negating. Contains
// means equality because its operand here is a single value or list element. Text operators fall
// to false.
template <typename T>
bool compareOrdered(Operator op, const T &a, const T &b)
{
    switch (op) {
    case Operator::Equal:
    case Operator::Contains:
        return a == b;
    case Operator::Less:
        return a < b;
    case Operator::Greater:
        return b < a;
    case Operator::LessEqual:
        return !(b < a);
    case Operator::GreaterEqual:
        return !(a < b);
    default:
        return false;
    }
}

bool compareText(const Predicate::Node &n, const QString &attributeText)
{
    // The constant was folded with the same options when the node was built, so only the item's
    // side is folded per test. The orderings then compare by code unit, not by the locale's
    // collation.
    const QString text = foldText(attributeText, n.options);
    switch (n.op) {
    case Operator::Like:
        return wildcardMatch(n.foldedText, text);
    case Operator::BeginsWith:
        return text.startsWith(n.foldedText);
    case Operator::EndsWith:
        return text.endsWith(n.foldedText);
    default:
        return compareOrdered(n.op, text, n.foldedText);
    }
}

bool isTextOperator(Operator op)
{
    return op == Operator::Like || op == Operator::BeginsWith || op == Operator::EndsWith;
}

// The attribute's type decides, not the constant's. With the constant "10" and Less, a numeric 9
// matches, while a text "9" does not, since '9' sorts after '1'.
bool compareValue(const Predicate::Node &n, const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::QStringList: {
        const QStringList list = v.toStringList();
        // Every operator applies element by element, not Contains alone: Like matches when one
        // element fits the pattern. An empty list matches nothing.
        for (const QString &element : list) {
            if (compareText(n, element))
                return true;
        }
        return false;
    }
    case QMetaType::QString:
        return compareText(n, v.toString());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        // Checked before the constant, so a text operator on a number fails without logging a
        // warning about the constant.
        if (isTextOperator(n.op))
            return false;
        if (!n.number) {
            // exchange lets exactly one thread see false, so concurrent evaluations log a single
            // line.
            if (!n.warnedNumber.exchange(true))
                qWarning("metadata search: \"%s\" is not a number for %s; it matches nothing",
                         qUtf8Printable(n.value.toString()), qUtf8Printable(n.attribute));
            return false;
        }
        return compareOrdered(n.op, v.toDouble(), *n.number);
    case QMetaType::QDateTime: {
        if (isTextOperator(n.op))
            return false;
        if (!n.day) {
            if (!n.warnedDate.exchange(true))
                qWarning("metadata search: \"%s\" is not a date for %s; it matches nothing",
                         qUtf8Printable(n.value.toString()), qUtf8Printable(n.attribute));
            return false;
        }
        const QDateTime t = v.toDateTime();
        if (!t.isValid())
            return false;
        // Dates compare by the user's local day: "is" is within it, "is before" before its
        // start, "is after" after its end. By instants: a local-time conversion per file
        // would cost more than the rest of the comparison.
        const qint64 ms = t.toMSecsSinceEpoch();
        // For 5 March at UTC+1 the bounds are 4 March 23:00 UTC and 5 March 23:00 UTC. A file
        // stamped 22:59 UTC on the 5th satisfies Equal and LessEqual; one stamped 23:00 satisfies
        // Greater.
        switch (n.op) {
        case Operator::Equal:
        case Operator::Contains:
            return ms >= n.dayStart && ms < n.nextDayStart;
        case Operator::Less:
            return ms < n.dayStart;
        case Operator::Greater:
            return ms >= n.nextDayStart;
        case Operator::LessEqual:
            return ms < n.nextDayStart;
        case Operator::GreaterEqual:
            return ms >= n.dayStart;
        default:
            return false;
        }
    }
    default:
        return false;
    }
}

bool evaluateNode(const Predicate::Node &n, const AttributeLookup &lookup)
{
    switch (n.kind) {
    case Predicate::Node::Kind::Never:
        return false;
    case Predicate::Node::Kind::Comparison: {
        const QVariant v = lookup(n.attribute);
        // An attribute the item lacks fails here for every operator, so no comparison can match on
        // absence.
        return v.isValid() && compareValue(n, v);
    }
    case Predicate::Node::Kind::All:
        // Operands run in order and stop at the first failure. Query's lookup may consult the
        // cache or the provider, so an early operand on a name or size spares that work.
        for (const Predicate &p : n.operands) {
            if (!p.evaluate(lookup))
                return false;
        }
        // The loop alone would accept an empty AND; this makes it match nothing.
        return !n.operands.empty();
    case Predicate::Node::Kind::Any:
        for (const Predicate &p : n.operands) {
            if (p.evaluate(lookup))
                return true;
        }
        return false;
    }
    return false;
}

}  // namespace

// foldText passes the option bits through unchanged, so both enums must keep the same values.
static_assert(unsigned(CaseInsensitive) == VLStrings::FoldCase && unsigned(DiacriticInsensitive) == VLStrings::FoldDiacritics);

QString foldText(const QString &text, unsigned options)
{
    // The program's one folding; the options here are its case and diacritic bits.
    return VLStrings::foldText(text, options & (CaseInsensitive | DiacriticInsensitive));
}

namespace {

bool hasSurrogates(const QString &text)
{
    for (QChar c : text) {
        if (c.isSurrogate())
            return true;
    }
    return false;
}

// Greedy with one backtrack point: linear for patterns of `*` runs, no recursion.
template <typename Unit>
bool matchUnits(const Unit *pattern, qsizetype patternSize, const Unit *text, qsizetype textSize)
{
    // starP is the last `*` seen, -1 before there is one; starT is where the text after that
    // star's run is currently assumed to begin.
    qsizetype p = 0, t = 0, starP = -1, starT = 0;
    while (t < textSize) {
        // Must come before the literal test: with pattern "*" and text "*a", taking the star as a
        // literal would leave "a" unmatched.
        if (p < patternSize && pattern[p] == Unit('*')) {
            starP = p++;
            starT = t;
        } else if (p < patternSize && (pattern[p] == Unit('?') || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (starP >= 0) {
            // Lets the last star swallow one more unit and retries what follows it. For "a*bc" on
            // "abbc", the first "b" fits but "c" meets "b", so matching resumes at the second "b"
            // and succeeds.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // Stars left over match the empty run, so "ab*" accepts "ab"; a leftover `?` still fails.
    while (p < patternSize && pattern[p] == Unit('*'))
        ++p;
    return p == patternSize;
}

} // namespace

bool wildcardMatch(const QString &patternText, const QString &subjectText)
{
    // `?` is one character: by code units while no character needs two of them.
    if (!hasSurrogates(patternText) && !hasSurrogates(subjectText))
        return matchUnits(patternText.utf16(), patternText.size(), subjectText.utf16(), subjectText.size());
    // Both sides are converted even if only one has surrogates, so the units compared are of one
    // kind. An emoji stored as two code units then matches a single `?`.
    const QList<uint> pattern = patternText.toUcs4();
    const QList<uint> text = subjectText.toUcs4();
    return matchUnits(pattern.constData(), pattern.size(), text.constData(), text.size());
}

// A default Node is of kind Never. The members dereference m_node unchecked, so a moved-from
// predicate must not be used until it is assigned again.
Predicate::Predicate() : m_node(std::make_shared<Node>()) {}

Predicate::Predicate(std::shared_ptr<const Node> node) : m_node(std::move(node)) {}

Predicate Predicate::never()
{
    return Predicate();
}

Predicate Predicate::comparison(const QString &attribute, Operator op, const QVariant &value, unsigned options)
{
    auto n = std::make_shared<Node>();
    n->kind = Node::Kind::Comparison;
    n->attribute = attribute;
    n->op = op;
    n->options = options;
    n->value = value;
    n->foldedText = foldText(value.toString(), options);
    n->number = parseNumber(value);
    n->day = parseDay(value);
    if (n->day) {
        n->dayStart = QDateTime(*n->day, QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
        // Taken from the next calendar day rather than by adding 24 hours, since a day on which
        // the clocks change is 23 or 25 hours long.
        n->nextDayStart = QDateTime(n->day->addDays(1), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
    }
    return Predicate(std::move(n));
}

Predicate Predicate::allOf(std::vector<Predicate> operands)
{
    auto n = std::make_shared<Node>();
    n->kind = Node::Kind::All;
    n->operands = std::move(operands);
    return Predicate(std::move(n));
}

Predicate Predicate::anyOf(std::vector<Predicate> operands)
{
    auto n = std::make_shared<Node>();
    n->kind = Node::Kind::Any;
    n->operands = std::move(operands);
    return Predicate(std::move(n));
}

// Names match exactly, including case and spaces. "LIKE[cd]" has its bracket at 4 and size 8, so
// the flags are the 2 characters from 5, the options become 1 | 2 = 3 and the name is "LIKE".
std::optional<std::pair<Operator, unsigned>> Predicate::operatorForToken(const QString &token)
{
    static const struct {
        const char *name;
        Operator op;
    } kOperators[] = {
        {"LIKE", Operator::Like},         {"BEGINSWITH", Operator::BeginsWith}, {"ENDSWITH", Operator::EndsWith},
        {"CONTAINS", Operator::Contains}, {"=", Operator::Equal},               {"==", Operator::Equal},
        {"<", Operator::Less},            {">", Operator::Greater},             {"<=", Operator::LessEqual},
        {">=", Operator::GreaterEqual},
    };
    QString name = token;
    unsigned options = 0;
    const qsizetype bracket = token.indexOf(QLatin1Char('['));
    if (bracket >= 0) {
        if (!token.endsWith(QLatin1Char(']')))
            return std::nullopt;
        const QString flags = token.mid(bracket + 1, token.size() - bracket - 2);
        // Empty brackets are refused rather than read as no options.
        if (flags.isEmpty())
            return std::nullopt;
        // Order and repetition do not matter, as each letter only sets its bit. The suffix is
        // accepted after any operator in the table.
        for (QChar f : flags) {
            if (f == QLatin1Char('c'))
                options |= CaseInsensitive;
            else if (f == QLatin1Char('d'))
                options |= DiacriticInsensitive;
            else
                return std::nullopt;
        }
        name = token.left(bracket);
    }
    for (const auto &entry : kOperators) {
        if (name == QLatin1String(entry.name))
            return std::make_pair(entry.op, options);
    }
    return std::nullopt;
}

bool Predicate::evaluate(const AttributeLookup &lookup) const
{
    return evaluateNode(*m_node, lookup);
}

QStringList Predicate::attributes() const
{
    QStringList out;
    // A std::function because the lambda has to call itself. The walk is depth first and covers
    // all operands, including those evaluation might skip.
    std::function<void(const Node &)> walk = [&](const Node &n) {
        if (n.kind == Node::Kind::Comparison && !out.contains(n.attribute))
            out.append(n.attribute);
        for (const Predicate &p : n.operands)
            walk(*p.m_node);
    };
    walk(*m_node);
    return out;
}

bool Predicate::matchesNothing() const
{
    // Looks at the top node only: an empty AND or OR answers false here although it matches no
    // item. Query::start skips the crawl when this is true.
    return m_node->kind == Node::Kind::Never;
}

}  // namespace platform::metadataquery
