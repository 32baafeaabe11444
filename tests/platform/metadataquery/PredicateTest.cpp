/*
 * Checks how predicates parse operator tokens, compare an attribute with a constant and join with
 * and/or. Most cases go through two helpers: one builds a lookup that knows a single attribute,
 * the other parses a token, builds the comparison and evaluates it on that lookup. Text folding is
 * then held against two references, Python's unicodedata and the program's own VLStrings, so the
 * expected values there are computed and not written by hand.
 */
#include "metadataquery/Predicate.h"

#include "VLStrings.h"
#include "ZarvoTest.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace platform::metadataquery;

namespace {

// Any other name gets an invalid QVariant, which is how a lookup says that the attribute is
// missing. Name and value are captured by copy, so the lookup may outlive the arguments.
AttributeLookup single(const QString &name, const QVariant &value)
{
    return [name, value](const QString &asked) { return asked == name ? value : QVariant(); };
}

bool compare(const QVariant &attribute, const char *token, const QVariant &constant)
{
    const auto op = Predicate::operatorForToken(QString::fromUtf8(token));
    // An unknown token fails the test here and then yields false. The early return is needed
    // because `op` is dereferenced below, and EXPECT_TRUE does not stop the function.
    EXPECT_TRUE(op.has_value()) << token;
    if (!op)
        return false;
    return Predicate::comparison(QStringLiteral("a"), op->first, constant, op->second)
        .evaluate(single(QStringLiteral("a"), attribute));
}

// Local time, because a date constant such as 2024-03-11 stands for a day on the user's clock; in
// UTC the rows near midnight would depend on the machine's time zone.
QDateTime local(int y, int m, int d, int h, int min, int s)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s), Qt::LocalTime);
}

struct Row {
    const char *what;
    // Its type decides how the row compares: text, number, date or list.
    QVariant attribute;
    const char *token;
    // Mostly text even against numbers and dates, so the predicate has to parse it to the
    // attribute's type.
    QVariant constant;
    bool expected;
};

}  // namespace

// Each row goes through the token parser as well, so a wrong result may come from parsing or from
// comparing.
TEST(PredicateTest, ComparisonsTable)
{
    const QString wav = QStringLiteral("Kick 01.wav");
    // In LIKE only * and ? are special, and the pattern must cover the whole name: "kick" does not
    // match "Kick 01.wav", "*kick*" does once case is folded. Numbers compare by value, so "
    // 48000.0 " equals 48000, while text that is no number matches nothing and does not count as
    // 0. A day spans midnight to midnight: 2024-03-11 23:59:59 is = and not >, and > begins at
    // 2024-03-12 00:00:00. A list matches when one of its elements does, and CONTAINS wants the
    // whole element.
    const Row rows[] = {
        {"contains, folded", wav, "LIKE[cd]", QStringLiteral("*kick*"), true},
        {"contains, exact case only", wav, "LIKE", QStringLiteral("*kick*"), false},
        {"diacritic folded", QStringLiteral("Kïck.wav"), "LIKE[cd]", QStringLiteral("*KICK*"), true},
        {"diacritic kept without [d]", QStringLiteral("Kïck.wav"), "LIKE[c]", QStringLiteral("*kick*"), false},
        {"case only", QStringLiteral("Kïck.wav"), "LIKE[c]", QStringLiteral("*KÏCK*"), true},
        {"decomposed accent in the name", QStringLiteral("Ki\u0308ck.wav"), "LIKE[cd]", QStringLiteral("kïck*"), true},
        {"? is one character", QStringLiteral("a1b.wav"), "LIKE", QStringLiteral("a?b.wav"), true},
        {"? is not zero characters", QStringLiteral("ab.wav"), "LIKE", QStringLiteral("a?b.wav"), false},
        {"? is one code point", QStringLiteral("\U0001F600.wav"), "LIKE", QStringLiteral("?.wav"), true},
        {"* in the middle", QStringLiteral("snare_big_room.aif"), "LIKE", QStringLiteral("snare*room*"), true},
        {"whole name without *", wav, "LIKE[cd]", QStringLiteral("kick"), false},
        {"quotes are text", QStringLiteral("it's \"x\".wav"), "LIKE[cd]", QStringLiteral("*'s \"x*"), true},
        {"backslash is text", QStringLiteral("a\\b.wav"), "LIKE", QStringLiteral("*\\b*"), true},
        {"backslash does not escape", QStringLiteral("a*b.wav"), "LIKE", QStringLiteral("*\\*b*"), false},
        {"sharp s folds to ss", QStringLiteral("Straße.wav"), "LIKE[cd]", QStringLiteral("*STRASSE*"), true},
        {"begins with", QStringLiteral("Snare_1.aif"), "BEGINSWITH[cd]", QStringLiteral("snare"), true},
        {"begins with is a prefix", QStringLiteral("my snare.aif"), "BEGINSWITH[cd]", QStringLiteral("snare"), false},
        {"ends with", QStringLiteral("x.wav"), "ENDSWITH[cd]", QStringLiteral(".WAV"), true},
        {"ends with, case kept", QStringLiteral("x.wav"), "ENDSWITH", QStringLiteral(".WAV"), false},
        {"number =", qint64(48000), "=", QStringLiteral("48000"), true},
        {"number = as real text", qint64(48000), "=", QStringLiteral(" 48000.0 "), true},
        {"number >", qint64(48000), ">", QStringLiteral("44100"), true},
        {"number <", qint64(48000), "<", QStringLiteral("44100"), false},
        {"number >= at the value", qint64(48000), ">=", QStringLiteral("48000"), true},
        {"number <= below", qint64(48000), "<=", QStringLiteral("47999"), false},
        {"real =", 1.5, "=", QStringLiteral("1.5"), true},
        {"real <", 0.25, "<", QStringLiteral("1"), true},
        {"number against abc is not 0", qint64(0), "=", QStringLiteral("abc"), false},
        {"number > abc", qint64(5), ">", QStringLiteral("abc"), false},
        {"empty number", qint64(0), "=", QString(), false},
        {"number with a text operator", qint64(48000), "LIKE[cd]", QStringLiteral("*48*"), false},
        {"date is, late evening", local(2024, 3, 10, 23, 59, 59), "=", QStringLiteral("2024-03-11"), false},
        {"date is, past midnight", local(2024, 3, 11, 0, 0, 1), "=", QStringLiteral("2024-03-11"), true},
        {"date is, last second", local(2024, 3, 11, 23, 59, 59), "=", QStringLiteral("2024-03-11"), true},
        {"before, day earlier", local(2024, 3, 10, 23, 59, 59), "<", QStringLiteral("2024-03-11"), true},
        {"before, same day", local(2024, 3, 11, 0, 0, 1), "<", QStringLiteral("2024-03-11"), false},
        {"after, same day", local(2024, 3, 11, 23, 59, 59), ">", QStringLiteral("2024-03-11"), false},
        {"after, next midnight", local(2024, 3, 12, 0, 0, 0), ">", QStringLiteral("2024-03-11"), true},
        {"date as a date value", local(2024, 3, 12, 8, 0, 0), ">", QDate(2024, 3, 11), true},
        {"date against text", local(2024, 3, 12, 8, 0, 0), ">", QStringLiteral("yesterday"), false},
        {"list contains", QStringList{QStringLiteral("com.microsoft.waveform-audio"), QStringLiteral("public.audio")},
         "CONTAINS", QStringLiteral("public.audio"), true},
        {"list contains whole elements", QStringList{QStringLiteral("public.audio")}, "CONTAINS",
         QStringLiteral("public.aud"), false},
        {"list begins with", QStringList{QStringLiteral("WAVE audio"), QStringLiteral("audio")}, "BEGINSWITH",
         QStringLiteral("WAVE"), true},
        {"empty list", QStringList{}, "CONTAINS", QStringLiteral("public.audio"), false},
    };
    // EXPECT and not ASSERT, so one failing row does not hide those after it; `what` names the
    // row.
    for (const Row &row : rows)
        EXPECT_EQ(compare(row.attribute, row.token, row.constant), row.expected) << row.what;
}

TEST(PredicateTest, MissingAttributeMatchesNothing)
{
    // With <= a missing value taken for 0 would pass, as 0 <= 48000, so this operator shows the
    // mistake where > would hide it.
    const Predicate p = Predicate::comparison(QStringLiteral("kMDItemAudioSampleRate"), Operator::LessEqual,
                                              QStringLiteral("48000"));
    EXPECT_FALSE(p.evaluate([](const QString &) { return QVariant(); }));
    // Here the lookup does hold a number, but under another name.
    EXPECT_FALSE(p.evaluate(single(QStringLiteral("other"), qint64(1))));
}

TEST(PredicateTest, Tokens)
{
    // For unknown tokens `op` and `options` are fillers that the loop does not compare. The
    // malformed rows cover an unknown letter, empty brackets, a missing closing bracket and
    // options without an operator.
    struct {
        const char *token;
        bool known;
        Operator op;
        unsigned options;
    } rows[] = {
        {"LIKE[cd]", true, Operator::Like, CaseInsensitive | DiacriticInsensitive},
        {"BEGINSWITH[c]", true, Operator::BeginsWith, CaseInsensitive},
        {"ENDSWITH[d]", true, Operator::EndsWith, DiacriticInsensitive},
        {"BEGINSWITH", true, Operator::BeginsWith, 0},
        {">=", true, Operator::GreaterEqual, 0},
        {"<", true, Operator::Less, 0},
        {"LIKE[x]", false, Operator::Like, 0},
        {"LIKE[]", false, Operator::Like, 0},
        {"LIKE[cd", false, Operator::Like, 0},
        {"[cd]", false, Operator::Like, 0},
        {"MATCHES", false, Operator::Like, 0},
        {"", false, Operator::Like, 0},
    };
    for (const auto &row : rows) {
        const auto parsed = Predicate::operatorForToken(QString::fromUtf8(row.token));
        // ASSERT, because a row whose parse result is not as expected makes the checks below
        // meaningless.
        ASSERT_EQ(parsed.has_value(), row.known) << row.token;
        if (parsed) {
            EXPECT_EQ(parsed->first, row.op) << row.token;
            EXPECT_EQ(parsed->second, row.options) << row.token;
        }
    }
}

TEST(PredicateTest, AndOr)
{
    // Builds n = value, so with n holding "a" is("a") is true and any other is false.
    auto is = [](const char *value) {
        return Predicate::comparison(QStringLiteral("n"), Operator::Equal, QString::fromUtf8(value));
    };
    const AttributeLookup a = single(QStringLiteral("n"), QStringLiteral("a"));
    EXPECT_TRUE(Predicate::anyOf({is("b"), is("a")}).evaluate(a));
    // The same two operands as above: one true and one false tell "any" from "all".
    EXPECT_FALSE(Predicate::allOf({is("b"), is("a")}).evaluate(a));
    // A group nested in a group: the inner "any" is true through its second operand, and in the
    // next line false as neither holds.
    EXPECT_TRUE(Predicate::allOf({is("a"), Predicate::anyOf({is("x"), is("a")})}).evaluate(a));
    EXPECT_FALSE(Predicate::allOf({is("a"), Predicate::anyOf({is("x"), is("y")})}).evaluate(a));
    // The undefined cases: nothing to join, and nothing at all.
    EXPECT_FALSE(Predicate::allOf({}).evaluate(a));
    // An empty "all" is false here, although plain logic would make it true: a group without
    // conditions must not match every file.
    EXPECT_FALSE(Predicate::anyOf({}).evaluate(a));
    EXPECT_FALSE(Predicate::never().evaluate(a));
    // The predicate can be known to match nothing without evaluating it against a file.
    EXPECT_TRUE(Predicate::never().matchesNothing());
    // Names are gathered from nested groups too, each once and in order of first appearance: n
    // occurs in two comparisons but is listed once, before m.
    EXPECT_EQ(Predicate::allOf({is("a"), Predicate::anyOf({is("x"),
                                                           Predicate::comparison(QStringLiteral("m"), Operator::Less, 1)})})
                  .attributes(),
              (QStringList{QStringLiteral("n"), QStringLiteral("m")}));
}

// [cd] folds as Python does: NFD, marks dropped, casefold().
TEST(PredicateTest, FoldingAgreesWithPython)
{
    // Python is the reference here. Without it the test is skipped, unless the run requires its
    // oracles, in which case it fails.
    const std::string missing = ZarvoTest::missingPrograms({QStringLiteral("/usr/bin/python3")});
    if (!missing.empty()) {
        if (ZarvoTest::oraclesRequired())
            FAIL() << "missing oracle: " << missing;
        GTEST_SKIP() << "missing oracle: " << missing;
    }
    // Chosen for the places where foldings tend to differ: sharp s in both cases, the dotted
    // capital I, the final sigma, titlecase and full-width letters, Hangul, stacked accents and a
    // character beyond 16 bits.
    const QStringList samples = {
        QStringLiteral("Kïck"),         QStringLiteral("ÉCOLE"),        QStringLiteral("Straße"),
        QStringLiteral("\u1E9E"),       QStringLiteral("Ångström"),     QStringLiteral("naïve café"),
        QStringLiteral("İstanbul"),     QStringLiteral("ΣΊΣΥΦΟΣ"),      QStringLiteral("Œuvre"),
        QStringLiteral("Ｋｉｃｋ"),     QStringLiteral("\u01C5"),       QStringLiteral("한국"),
        QStringLiteral("Tiếng Việt"),   QStringLiteral("Ki\u0308ck"),   QStringLiteral("ЁЖИК"),
        QStringLiteral("kick's \"x\""), QStringLiteral("a\\b*?"),       QStringLiteral("\U0001F600 Ǆ"),
    };
    QJsonArray in;
    for (const QString &s : samples)
        in.append(s);
    // The words travel as JSON both ways, and json.dumps escapes everything outside ASCII, so
    // Python's output encoding cannot alter the result. "Straße" comes back as "strasse". Python
    // does not recompose after NFD, so Hangul comes back as separate letters and foldText must
    // leave it decomposed too.
    const ZarvoTest::ProcessResult r = ZarvoTest::python(QStringLiteral(R"(
import json, sys, unicodedata
words = json.loads(sys.stdin.read())
out = [''.join(c for c in unicodedata.normalize('NFD', w) if not unicodedata.category(c).startswith('M')).casefold()
       for w in words]
print(json.dumps(out))
)"),
                                                         {}, QJsonDocument(in).toJson());
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QJsonArray out = QJsonDocument::fromJson(r.out).array();
    // The loop pairs words and answers by index, so the counts must agree; output that is not JSON
    // gives an empty array and stops here.
    ASSERT_EQ(out.size(), samples.size());
    for (qsizetype i = 0; i < samples.size(); ++i)
        EXPECT_EQ(foldText(samples[i], CaseInsensitive | DiacriticInsensitive), out[i].toString())
            << samples[i].toStdString();
}

// The smart groups fold as the rest of the program does: `[cd]` equality holds exactly
// where VLStrings' folding makes the two texts one.
TEST(PredicateTest, CaseAndDiacriticMatchesFoldAsVLStrings)
{
    // Groups of words that differ in case, accents, composition or width, so that pairs across and
    // within groups give both equal and unequal results.
    const char *words[] = {"Café", "CAFE", "cafe", "Ki\u0308ck", "KÏCK", "Straße", "STRASSE", "Ångström", "ANGSTROM", "Ｋｉｃｋ", "kick"};
    const struct {
        const char *token;
        // The same choice as the token's brackets, given as VLStrings flags; the token takes the
        // predicate's route and the flags the reference's.
        unsigned options;
    } tokens[] = {{"==", 0u}, {"==[c]", unsigned(VLStrings::FoldCase)}, {"==[d]", unsigned(VLStrings::FoldDiacritics)},
                  {"==[cd]", unsigned(VLStrings::FoldCase | VLStrings::FoldDiacritics)}};
    // Every word meets every word in both orders and also itself: 11 by 11 pairs for 4 tokens, 484
    // comparisons.
    for (const auto &t : tokens)
        for (const char *a : words)
            for (const char *b : words) {
                const QString x = QString::fromUtf8(a), y = QString::fromUtf8(b);
                // Two truth values are compared, not two texts: whichever way VLStrings decides a
                // pair, the predicate has to decide it alike.
                EXPECT_EQ(compare(x, t.token, y), VLStrings::foldText(x, t.options) == VLStrings::foldText(y, t.options))
                    << a << " " << t.token << " " << b;
            }
}
