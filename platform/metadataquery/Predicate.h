// Predicates of the metadata search: comparisons of one attribute with a constant, joined by
// AND and OR. There is deliberately no text form and no parser: a value typed by the user
// stays a constant and can never change the shape of the search.
//
// Evaluation is pure and thread-safe: crawl threads evaluate one predicate concurrently.
// An attribute the item lacks, a constant that does not parse as the attribute's kind (a
// number "abc", a date "tomorrow"), an empty AND or OR and a `never()` predicate all match
// nothing; each unparsable constant is logged once per predicate.
#pragma once

#include <QDate>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform::metadataquery {

enum class Operator {
    Like,        // `*` any run of characters, `?` one character; everything else literal
    BeginsWith,
    EndsWith,
    Equal,       // numbers; dates: within the constant's local day; texts: equal
    Less,        // dates: before the constant's local day
    Greater,     // dates: after the constant's local day
    LessEqual,
    GreaterEqual,
    Contains,    // list attributes: one element equals the constant
};

// Comparison options, the `[c]`, `[d]` and `[cd]` suffixes of the tokens.
enum ComparisonOption : unsigned {
    CaseInsensitive = 1,       // QString::toCaseFolded on both sides
    DiacriticInsensitive = 2,  // canonical decomposition, combining marks dropped
};

// Reads an attribute of the item being tested; an invalid QVariant when it has none.
// Numbers are qint64 or double, dates QDateTime, lists QStringList, the rest QString.
using AttributeLookup = std::function<QVariant(const QString &attribute)>;

class Predicate {
public:
    // Matches nothing (the result of an empty criteria list or an unknown comparator).
    Predicate();
    static Predicate never();
    static Predicate comparison(const QString &attribute, Operator op, const QVariant &value, unsigned options = 0);
    static Predicate allOf(std::vector<Predicate> operands);  // AND; empty: nothing
    static Predicate anyOf(std::vector<Predicate> operands);  // OR; empty: nothing

    // The operator and options of a comparator token ("LIKE[cd]", "BEGINSWITH", "=", ">=");
    // nullopt for a token outside that table.
    static std::optional<std::pair<Operator, unsigned>> operatorForToken(const QString &token);

    bool evaluate(const AttributeLookup &lookup) const;
    // Every attribute the predicate reads, once each, in first-use order.
    QStringList attributes() const;
    bool matchesNothing() const;

    struct Node;

private:
    explicit Predicate(std::shared_ptr<const Node> node);
    std::shared_ptr<const Node> m_node;
};

// Text as `[c]`/`[d]` compare it: exposed for the tests that hold it against Python's
// unicodedata and casefold().
QString foldText(const QString &text, unsigned options);
// `*`/`?` matching of already folded texts, by code point.
bool wildcardMatch(const QString &pattern, const QString &text);

}  // namespace platform::metadataquery
