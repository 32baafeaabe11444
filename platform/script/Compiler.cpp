/*
 * Compiles script text into a flat list of statements, and writes values back as text. tokenize()
 * cuts the text into tokens; Parser walks them by recursive descent, looks names up in the
 * Terminology and appends a Statement for each command or bare expression. Blocks leave no node of
 * their own: `tell` only checks the application's name, and `with timeout` only changes the
 * seconds stamped on the statements inside. An error at whatever depth is thrown as Failure, which
 * compile() catches and returns. displayText() works apart from the parser.
 */
#include "Compiler.h"

#include <QDir>
#include <QLocale>

#include <cmath>
#include <limits>

namespace platform::script {

namespace {

// How deep blocks and expressions may nest, counted together. Each level is also a level of C++
// recursion, so the limit keeps a script full of open brackets from exhausting the stack.
constexpr int kMaxNesting = 64;

// A piece of the script and the place where it starts. Line and column count from 1; a column is
// one UTF-16 unit, so a tab advances it by one.
struct Token {
    enum class Kind { Word, Number, Text, Punct, Newline, End };
    Kind kind = Kind::End;
    QString text;     // words as written, numbers' digits, text's value, the punctuation
    // Filled for words only. Keywords and the terminology's words are compared with this form, so
    // the terminology has to supply its words already folded.
    QString folded;   // words folded for comparison
    // Set by a fraction or an exponent. Such a number is refused as an index and as a count of
    // seconds, even when it is `2.0`.
    bool real = false;
    int line = 1;
    int column = 1;
};

// Carries the first error out of the tokenizer or the parser. The parser is discarded with it, so
// nothing on the way out has to restore its depth or position.
struct Failure {
    CompileError error;
};

// Does not return, so the code after a call may rely on the condition that was checked. For
// ExpectedButFound, `a` is what was wanted and `b` what stood there.
[[noreturn]] void failAt(const Token &at, ScriptErrorCode code, const QString &a = {}, const QString &b = {})
{
    throw Failure{CompileError{code, scriptErrorNumber(code), scriptErrorMessage(code, a, b), at.line, at.column}};
}

QString quoted(const QString &s)
{
    return QStringLiteral("\u201C%1\u201D").arg(s);
}

// How an error names a token: never a text literal's contents.
QString describe(const Token &t)
{
    switch (t.kind) {
    case Token::Kind::Word:
    case Token::Kind::Number:
    case Token::Kind::Punct:
        return quoted(t.text);
    case Token::Kind::Text:
        return QStringLiteral("a text");
    case Token::Kind::Newline:
        return QStringLiteral("the end of the line");
    case Token::Kind::End:
        return QStringLiteral("the end of the script");
    }
    return {};
}

// One pass from left to right. The order of the branches matters: line breaks are tested before
// isSpace(), which would swallow them, and `--` before the last branch, which makes a single `-`
// punctuation.
QList<Token> tokenize(const QString &s)
{
    QList<Token> tokens;
    int line = 1;
    qsizetype lineStart = 0;
    qsizetype i = 0;
    const qsizetype n = s.size();
    // Takes the position before the token's text is consumed, so a text literal that spans lines
    // is reported where it opens.
    auto make = [&](Token::Kind kind, qsizetype start) {
        Token t;
        t.kind = kind;
        t.line = line;
        t.column = int(start - lineStart) + 1;
        return t;
    };
    auto newline = [&](qsizetype at) {
        ++line;
        lineStart = at + 1;
    };
    while (i < n) {
        const QChar c = s.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            // The token belongs to the line it ends, because the counter moves afterwards. A CR LF
            // pair gives one token and counts as one line.
            tokens.append(make(Token::Kind::Newline, i));
            if (c == QLatin1Char('\r') && i + 1 < n && s.at(i + 1) == QLatin1Char('\n'))
                ++i;
            newline(i);
            ++i;
        } else if (c == QChar(0x00AC)) {   // ¬ continues the statement on the next line
            // No token is made when the line break is passed over, so the parser sees one long
            // line, while the line count still moves on for the positions of later errors.
            ++i;
            while (i < n && (s.at(i) == QLatin1Char(' ') || s.at(i) == QLatin1Char('\t')))
                ++i;
            if (i < n && (s.at(i) == QLatin1Char('\r') || s.at(i) == QLatin1Char('\n'))) {
                if (s.at(i) == QLatin1Char('\r') && i + 1 < n && s.at(i + 1) == QLatin1Char('\n'))
                    ++i;
                newline(i);
                ++i;
            }
        } else if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('#') || (c == QLatin1Char('-') && i + 1 < n && s.at(i + 1) == QLatin1Char('-'))) {
            // Stops short of the line break, which still has to end the statement in front of the
            // remark.
            while (i < n && s.at(i) != QLatin1Char('\n') && s.at(i) != QLatin1Char('\r'))
                ++i;
        } else if (c == QLatin1Char('"')) {
            Token t = make(Token::Kind::Text, i);
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar d = s.at(i);
                if (d == QLatin1Char('"')) {
                    closed = true;
                    ++i;
                    break;
                }
                // Takes the backslash and the next character together, so that `\"` does not close
                // the text. An escape that is not known keeps both characters: `\d` stays a
                // backslash and a d.
                if (d == QLatin1Char('\\') && i + 1 < n) {
                    const QChar e = s.at(i + 1);
                    if (e == QLatin1Char('n'))
                        t.text += QLatin1Char('\n');
                    else if (e == QLatin1Char('t'))
                        t.text += QLatin1Char('\t');
                    else if (e == QLatin1Char('r'))
                        t.text += QLatin1Char('\r');
                    else if (e == QLatin1Char('"') || e == QLatin1Char('\\'))
                        t.text += e;
                    else
                        t.text += QStringView(s).mid(i, 2);
                    i += 2;
                    continue;
                }
                // A line break may stand inside a text and becomes part of it. For CR LF the line
                // is counted at the LF alone, not twice.
                if (d == QLatin1Char('\n') || (d == QLatin1Char('\r') && !(i + 1 < n && s.at(i + 1) == QLatin1Char('\n'))))
                    newline(i);
                t.text += d;
                ++i;
            }
            if (!closed)
                failAt(t, ScriptErrorCode::OpenText);
            tokens.append(t);
        } else if (c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && s.at(i + 1).isDigit())) {
            Token t = make(Token::Kind::Number, i);
            const qsizetype start = i;
            while (i < n && s.at(i).isDigit() && s.at(i).unicode() < 128)
                ++i;
            // A point belongs to the number only when a digit follows: `1.5` is one token, while
            // `1.` is the number 1 and a punctuation point.
            if (i + 1 < n && s.at(i) == QLatin1Char('.') && s.at(i + 1).isDigit()) {
                t.real = true;
                ++i;
                while (i < n && s.at(i).isDigit() && s.at(i).unicode() < 128)
                    ++i;
            }
            if (i < n && (s.at(i) == QLatin1Char('e') || s.at(i) == QLatin1Char('E'))) {
                // Looks ahead before taking the exponent: `2e3` is one real number, but `2ex`
                // gives the number 2 and then the word `ex`.
                qsizetype j = i + 1;
                if (j < n && (s.at(j) == QLatin1Char('+') || s.at(j) == QLatin1Char('-')))
                    ++j;
                if (j < n && s.at(j).isDigit() && s.at(j).unicode() < 128) {
                    t.real = true;
                    i = j;
                    while (i < n && s.at(i).isDigit() && s.at(i).unicode() < 128)
                        ++i;
                }
            }
            t.text = s.mid(start, i - start);
            if (t.text.isEmpty() || !t.text.at(0).isDigit() || t.text.at(0).unicode() >= 128) {
                // A digit outside ASCII starts no number we read.
                t.kind = Token::Kind::Punct;
                t.text = s.mid(start, 1);
                i = start + 1;
            }
            tokens.append(t);
        } else if (c.isLetter() || c == QLatin1Char('_') || c.isHighSurrogate()) {
            Token t = make(Token::Kind::Word, i);
            const qsizetype start = i;
            // Surrogates are taken without looking at the character they form, so letters beyond
            // the 16-bit range stay within their word.
            while (i < n && (s.at(i).isLetterOrNumber() || s.at(i) == QLatin1Char('_') || s.at(i).isSurrogate()))
                ++i;
            t.text = s.mid(start, i - start);
            t.folded = t.text.toCaseFolded();
            tokens.append(t);
        } else {
            Token t = make(Token::Kind::Punct, i);
            t.text = QString(c);
            tokens.append(t);
            ++i;
        }
    }
    // peek() and next() clamp to this last token, so the list must never be empty.
    Token end = make(Token::Kind::End, n);
    tokens.append(end);
    return tokens;
}

// Recursive descent with m_pos as the cursor, meant for a single parse(). The terminology and the
// options are held by reference and must outlive it. m_tokens does not change after construction,
// so the token references that the methods keep across next() stay valid.
class Parser {
public:
    Parser(QList<Token> tokens, const Terminology &terminology, const CompileOptions &options)
        : m_tokens(std::move(tokens)), m_terms(terminology), m_options(options)
    {
    }

    Script parse()
    {
        Script script;
        parseBlock(script, QString());
        return script;
    }

private:
    enum class TermKind { Singular, Plural, Property, Enumerator };
    // What matchTerm() found; the pointers lead into the Terminology. `cls` is set for class names
    // and for a class's own properties, and is null for an application property or an enumerator.
    struct Term {
        TermKind kind;
        int length = 0;
        const ScriptClass *cls = nullptr;
        const Property *property = nullptr;
        const Enumerator *enumerator = nullptr;
    };

    // Positions past the end answer the End token, so looking ahead needs no bounds check.
    const Token &peek(int ahead = 0) const
    {
        const qsizetype at = std::min<qsizetype>(m_pos + ahead, m_tokens.size() - 1);
        return m_tokens.at(at);
    }
    // m_pos may run past the End token; the read is clamped, so further calls keep answering End.
    const Token &next() { return m_tokens.at(std::min<qsizetype>(m_pos++, m_tokens.size() - 1)); }
    bool isWord(const Token &t, const char *word) const
    {
        return t.kind == Token::Kind::Word && t.folded == QLatin1String(word);
    }
    bool isPunct(const Token &t, char c) const { return t.kind == Token::Kind::Punct && t.text == QLatin1Char(c); }
    bool atStatementEnd() const
    {
        return peek().kind == Token::Kind::Newline || peek().kind == Token::Kind::End;
    }
    void expectWord(const char *word)
    {
        if (!isWord(peek(), word))
            failAt(peek(), ScriptErrorCode::ExpectedButFound, quoted(QString::fromLatin1(word)), describe(peek()));
        next();
    }
    void expectEndOfLine()
    {
        if (!atStatementEnd())
            failAt(peek(), ScriptErrorCode::ExpectedButFound, QStringLiteral("the end of the line"), describe(peek()));
    }
    void skipNewlines()
    {
        while (peek().kind == Token::Kind::Newline)
            next();
    }

    // How many words of `words` stand at the current position (0 when not all of them).
    int matchWords(const QStringList &words) const
    {
        // A partial match counts as 0. An empty word list gives 0 too, which the callers take as
        // no match.
        for (int i = 0; i < words.size(); ++i) {
            const Token &t = peek(i);
            if (t.kind != Token::Kind::Word || t.folded != words[i])
                return 0;
        }
        return int(words.size());
    }

    // Level 64 is accepted and level 65 fails at `at`. The caller gives the level back with
    // --m_depth once the nested part is parsed.
    void enter(const Token &at)
    {
        if (++m_depth > kMaxNesting)
            failAt(at, ScriptErrorCode::TooDeep);
    }

    // Statements up to `end` (and the closing word when given); the whole script when
    // `closing` is empty at the top.
    void parseBlock(Script &script, const QString &closing)
    {
        // Nested blocks append to the same Script, in source order. `closing` is empty only for
        // the whole script: there the End token is the normal finish and `end` is an error, and
        // inside a block it is the other way round.
        for (;;) {
            skipNewlines();
            const Token &t = peek();
            if (t.kind == Token::Kind::End) {
                if (!closing.isEmpty())
                    failAt(t, ScriptErrorCode::ExpectedButFound, quoted(QStringLiteral("end ") + closing),
                           describe(t));
                return;
            }
            if (isWord(t, "end")) {
                if (closing.isEmpty())
                    failAt(t, ScriptErrorCode::ExpectedButFound, QStringLiteral("a statement"), describe(t));
                next();
                // The word after `end` is optional: a bare `end` closes the innermost block, but
                // `end tell` is an error when that block is a timeout.
                if (peek().kind == Token::Kind::Word) {
                    if (peek().folded != closing)
                        failAt(peek(), ScriptErrorCode::ExpectedButFound, quoted(QStringLiteral("end ") + closing),
                               quoted(QStringLiteral("end ") + peek().text));
                    next();
                }
                expectEndOfLine();
                return;
            }
            parseStatement(script);
            expectEndOfLine();
        }
    }

    // Tries the two block forms, then the terminology's commands, and takes everything else as an
    // expression. It leaves the cursor behind the statement, where parseBlock() insists on the end
    // of the line.
    void parseStatement(Script &script)
    {
        const Token &t = peek();
        if (isWord(t, "with") && isWord(peek(1), "timeout")) {
            next();
            next();
            expectWord("of");
            const Token &number = peek();
            if (number.kind != Token::Kind::Number || number.real)
                failAt(number, ScriptErrorCode::ExpectedButFound, QStringLiteral("a whole number of seconds"),
                       describe(number));
            bool ok = false;
            const qlonglong seconds = number.text.toLongLong(&ok);
            // Keeps the seconds small enough to fit an int as milliseconds: 2147483 is accepted,
            // 2147484 is not.
            if (!ok || seconds > std::numeric_limits<int>::max() / 1000)
                failAt(number, ScriptErrorCode::NumberOutOfRange);
            next();
            if (!isWord(peek(), "second") && !isWord(peek(), "seconds"))
                failAt(peek(), ScriptErrorCode::ExpectedButFound, quoted(QStringLiteral("seconds")), describe(peek()));
            next();
            expectEndOfLine();
            enter(t);
            // The innermost timeout applies, and the outer one returns after the block, so
            // statements behind the `end` get the earlier value.
            const int saved = m_timeout;
            m_timeout = int(seconds);
            parseBlock(script, QStringLiteral("timeout"));
            m_timeout = saved;
            --m_depth;
            return;
        }
        if (isWord(t, "tell")) {
            next();
            expectWord("application");
            const Token &name = peek();
            if (name.kind != Token::Kind::Text)
                failAt(name, ScriptErrorCode::ExpectedButFound, QStringLiteral("the application's name"), describe(name));
            if (name.text.toCaseFolded() != m_terms.applicationName().toCaseFolded())
                failAt(name, ScriptErrorCode::UnknownApplication, quoted(m_terms.applicationName()));
            next();
            enter(t);
            // This form takes one statement and no `end` of its own; that statement may itself be
            // a block or another `tell`.
            if (isWord(peek(), "to")) {
                next();
                parseStatement(script);
            } else {
                expectEndOfLine();
                parseBlock(script, QStringLiteral("tell"));
            }
            --m_depth;
            return;
        }
        const Command *command = nullptr;
        int length = 0;
        // The longest command wins whatever the terminology's order, so a one-word command does
        // not hide a longer one that begins alike. Commands are tried before terms: a word that
        // could start both is read as the command.
        for (const Command &c : m_terms.commands()) {
            const int l = matchWords(c.words);
            if (l > length) {
                length = l;
                command = &c;
            }
        }
        Statement statement;
        statement.line = t.line;
        statement.timeoutSeconds = m_timeout;
        if (command) {
            m_pos += length;
            parseCommand(*command, statement);
        } else {
            statement.value = parseExpression(nullptr);
            // A bare reference such as `name of entry 1` has to be fetched, so it becomes the
            // direct value of a `get` event. A plain value such as `{1, 2}` stays in the statement
            // and is not sent.
            if (statement.value.containsSpecifier()) {
                const Command *get = m_terms.commandWithName(QStringLiteral("get"));
                if (!get)
                    failAt(t, ScriptErrorCode::UnknownTerm, quoted(QStringLiteral("get")));
                statement.send = true;
                statement.event.code = get->code;
                statement.event.direct = statement.value;
            }
        }
        script.statements.append(statement);
    }

    // Finds the longest argument label at the cursor without consuming it; the caller advances
    // m_pos by *length. Without a match the answer is null and *length is 0.
    const Argument *matchLabel(const Command &command, int *length) const
    {
        const Argument *best = nullptr;
        *length = 0;
        for (const Argument &a : command.arguments) {
            const int l = matchWords(a.words);
            if (l > *length) {
                *length = l;
                best = &a;
            }
        }
        return best;
    }

    // Reads what follows the command's words: an optional direct value first, then labelled values
    // and `with` or `without` flags in free order, up to the end of the line.
    void parseCommand(const Command &command, Statement &statement)
    {
        const QString name = command.words.join(QLatin1Char(' '));
        statement.event.code = command.code;
        int labelLength = 0;
        // A label or flag word right after the command means that the direct value was left out.
        // This has to be tested first, because parseExpression() would try to read that word as a
        // term.
        if (command.hasDirect && !atStatementEnd() && !matchLabel(command, &labelLength) &&
            !isWord(peek(), "with") && !isWord(peek(), "without")) {
            const Token &at = peek();
            const Descriptor direct = parseExpression(&command.directType);
            statement.event.direct = coerce(direct, command.directType, QStringLiteral("direct"), at);
        }
        while (!atStatementEnd()) {
            const Token &at = peek();
            if (isWord(at, "with") || isWord(at, "without")) {
                // `with a, b and c` gives each of the three arguments the value true, `without`
                // gives false. The outer loop then comes round again, so `with a without b` is
                // accepted as well.
                const bool value = isWord(at, "with");
                next();
                for (;;) {
                    const Token &labelAt = peek();
                    const Argument *argument = matchLabel(command, &labelLength);
                    if (!argument)
                        failUnknownLabel(name, labelAt);
                    // A flag has no value of its own to coerce, so only arguments that accept a
                    // boolean may be named here.
                    if (argument->type.kind != ScriptType::Kind::Boolean && argument->type.kind != ScriptType::Kind::Any)
                        failAt(labelAt, ScriptErrorCode::WrongType, quoted(argument->words.join(QLatin1Char(' '))),
                               m_terms.typeName(argument->type));
                    m_pos += labelLength;
                    addArgument(statement.event, *argument, Descriptor::boolean(value), labelAt);
                    if (isPunct(peek(), ',') || isWord(peek(), "and"))
                        next();
                    else
                        break;
                }
                continue;
            }
            const Argument *argument = matchLabel(command, &labelLength);
            if (!argument)
                failUnknownLabel(name, at);
            m_pos += labelLength;
            // The argument's type guides the parsing, so that an expected enumerator wins over a
            // term of equal length, and the result is coerced afterwards. A wrong type is reported
            // at the value, a repeated label at the label.
            const Token &valueAt = peek();
            const Descriptor value = parseExpression(&argument->type);
            addArgument(statement.event, *argument,
                        coerce(value, argument->type, argument->words.join(QLatin1Char(' ')), valueAt), at);
        }
        if (command.words == QStringList{QStringLiteral("get")} && !statement.event.direct.containsSpecifier() &&
            statement.event.args.isEmpty()) {
            // `get` of a plain value needs no application.
            statement.value = statement.event.direct;
            return;
        }
        statement.send = true;
    }

    [[noreturn]] void failUnknownLabel(const QString &command, const Token &at)
    {
        if (at.kind == Token::Kind::Word)
            failAt(at, ScriptErrorCode::UnknownParameter, quoted(command), quoted(at.text));
        failAt(at, ScriptErrorCode::ExpectedButFound, QStringLiteral("the end of the line"), describe(at));
    }

    // A key may be given once per command, no matter whether as a flag or with a value; the second
    // time is an error and does not replace the first.
    void addArgument(Event &event, const Argument &argument, const Descriptor &value, const Token &at)
    {
        if (event.args.contains(argument.key))
            failAt(at, ScriptErrorCode::ParameterTwice, quoted(argument.words.join(QLatin1Char(' '))));
        event.args.insert(argument.key, value);
    }

    // Answers the converted descriptor, not the one passed in. `label` serves only to name the
    // parameter in the error.
    Descriptor coerce(const Descriptor &value, const ScriptType &type, const QString &label, const Token &at)
    {
        const auto coerced = m_terms.coerce(value, type);
        if (!coerced)
            failAt(at, ScriptErrorCode::WrongType, quoted(label), m_terms.typeName(type));
        return *coerced;
    }

    // Finds the longest term at the cursor without moving it, so a two-word property beats a class
    // named by its first word alone. Only a strictly longer match replaces the best so far; on
    // equal length the order of the loops decides: expected enumerators, classes each with their
    // properties, application properties, then all enumerators.
    std::optional<Term> matchTerm(const ScriptType *expected) const
    {
        std::optional<Term> best;
        auto consider = [&](Term term) {
            if (term.length > 0 && (!best || term.length > best->length))
                best = term;
        };
        // The expected enumeration's values first: on a tie they win.
        if (expected && expected->kind == ScriptType::Kind::Enumeration && expected->enumeration >= 0 &&
            expected->enumeration < m_terms.enumerations().size()) {
            for (const Enumerator &e : m_terms.enumerations()[expected->enumeration].enumerators)
                consider(Term{TermKind::Enumerator, matchWords(e.words), nullptr, nullptr, &e});
        }
        for (const ScriptClass &c : m_terms.classes()) {
            consider(Term{TermKind::Singular, matchWords(c.words), &c, nullptr, nullptr});
            consider(Term{TermKind::Plural, matchWords(c.pluralWords), &c, nullptr, nullptr});
            for (const Property &p : c.properties)
                consider(Term{TermKind::Property, matchWords(p.words), &c, &p, nullptr});
        }
        for (const Property &p : m_terms.applicationProperties())
            consider(Term{TermKind::Property, matchWords(p.words), nullptr, &p, nullptr});
        for (const Enumeration &e : m_terms.enumerations()) {
            for (const Enumerator &v : e.enumerators)
                consider(Term{TermKind::Enumerator, matchWords(v.words), nullptr, nullptr, &v});
        }
        return best;
    }

    // List items and the container after `of` come back through here, so each of them costs a
    // level of depth: `name of entry 1 of group 2` uses three.
    Descriptor parseExpression(const ScriptType *expected)
    {
        const Token &t = peek();
        enter(t);
        Descriptor value = parsePrimary(expected);
        --m_depth;
        return value;
    }

    // The sign is joined to the digits before the conversion, because the smallest 64-bit integer
    // would overflow without it. 2147483647 becomes an Int32 and 2147483648 an Int64; a whole
    // number beyond 64 bits falls through to a double.
    Descriptor parseNumber(const Token &t, bool negative)
    {
        const QString digits = negative ? QStringLiteral("-") + t.text : t.text;
        if (!t.real) {
            bool ok = false;
            const qlonglong v = digits.toLongLong(&ok);
            if (ok)
                return (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
                           ? Descriptor::int32(int32_t(v))
                           : Descriptor::int64(v);
        }
        bool ok = false;
        const double v = digits.toDouble(&ok);
        // A number beyond the range of a double, such as `1e999`, is an error here and does not
        // become infinity.
        if (!ok || !std::isfinite(v))
            failAt(t, ScriptErrorCode::NumberOutOfRange);
        return Descriptor::float64(v);
    }

    Descriptor parsePrimary(const ScriptType *expected)
    {
        const Token &t = next();
        switch (t.kind) {
        case Token::Kind::Number:
            return parseNumber(t, false);
        case Token::Kind::Text:
            return Descriptor::text(t.text);
        case Token::Kind::Punct:
            // The minus is a sign and not an operator: it needs a number as the next token. Blanks
            // make no tokens, so `- 5` also reads as -5.
            if (t.text == QLatin1String("-") && peek().kind == Token::Kind::Number)
                return parseNumber(next(), true);
            if (t.text == QLatin1String("{"))
                return parseList(QLatin1Char('}'), expected, true);
            if (t.text == QLatin1String("("))
                return parseList(QLatin1Char(')'), expected, false);
            break;
        case Token::Kind::Word:
            return parseWord(t, expected);
        case Token::Kind::Newline:
        case Token::Kind::End:
            break;
        }
        failAt(t, ScriptErrorCode::ExpectedButFound, QStringLiteral("a value"), describe(t));
    }

    // Braces make a list of any length; parentheses group one value or list two or more.
    Descriptor parseList(QChar close, const ScriptType *expected, bool braces)
    {
        // Items are parsed against the element type, so the copy drops the list flag. itemType
        // points to this local, which lives until all items are parsed.
        ScriptType element;
        const ScriptType *itemType = nullptr;
        if (expected) {
            element = *expected;
            element.list = false;
            itemType = &element;
        }
        QList<Descriptor> items;
        // Only braces may be empty. `()` goes on to parseExpression(), which refuses the closing
        // parenthesis as a value, and `{1, }` fails there in the same way.
        if (braces && isPunct(peek(), char(close.unicode()))) {
            next();
            return Descriptor::list(items);
        }
        for (;;) {
            // Line breaks around items are passed over, so a list may run over several lines
            // without the continuation sign.
            while (peek().kind == Token::Kind::Newline)
                next();
            items.append(parseExpression(itemType));
            while (peek().kind == Token::Kind::Newline)
                next();
            if (isPunct(peek(), ',')) {
                next();
                continue;
            }
            if (isPunct(peek(), char(close.unicode()))) {
                next();
                break;
            }
            failAt(peek(), ScriptErrorCode::ExpectedButFound,
                   quoted(QStringLiteral(",")) + QStringLiteral(" or ") + quoted(QString(close)), describe(peek()));
        }
        // `(5)` is the value 5, `{5}` remains a list of one, and `(5, 6)` is a list of two.
        if (!braces && items.size() == 1)
            return items.first();
        return Descriptor::list(items);
    }

    // `t` is already consumed. The boolean words and `posix file` are tested before the
    // terminology, so within an expression they win over a term that begins with them.
    Descriptor parseWord(const Token &t, const ScriptType *expected)
    {
        if (t.folded == QLatin1String("yes") || t.folded == QLatin1String("true"))
            return Descriptor::boolean(true);
        if (t.folded == QLatin1String("no") || t.folded == QLatin1String("false"))
            return Descriptor::boolean(false);
        if (t.folded == QLatin1String("posix") && isWord(peek(), "file")) {
            next();
            const Token &path = next();
            if (path.kind != Token::Kind::Text)
                failAt(path, ScriptErrorCode::ExpectedButFound, QStringLiteral("a path in double quotes"), describe(path));
            QString p = path.text;
            // A relative path is resolved against the base directory: `../b.wav` under `/x/y`
            // gives `/x/b.wav`. An absolute or empty path, or one without a base directory, stays
            // as written.
            if (!p.isEmpty() && !QDir::isAbsolutePath(p) && !m_options.baseDirectory.isEmpty())
                p = QDir::cleanPath(QDir(m_options.baseDirectory).absoluteFilePath(p));
            return Descriptor::file(p);
        }
        --m_pos;   // terms are matched from their first word
        Descriptor specifier;
        // Takes the singular or the plural name and no key. A plural on its own gives the same
        // specifier further down, so `every entry` and `entries` mean the same.
        if (t.folded == QLatin1String("every")) {
            next();
            const auto term = matchTerm(nullptr);
            if (!term || (term->kind != TermKind::Singular && term->kind != TermKind::Plural))
                failAt(peek(), ScriptErrorCode::ExpectedButFound, QStringLiteral("a class name"), describe(peek()));
            m_pos += term->length;
            specifier = Descriptor::specifier(term->cls->name, Descriptor::Form::Every);
        } else {
            const auto term = matchTerm(expected);
            if (!term) {
                if (expected && expected->kind == ScriptType::Kind::Enumeration && expected->enumeration >= 0 &&
                    expected->enumeration < m_terms.enumerations().size())
                    failAt(t, ScriptErrorCode::UnknownEnumerator, quoted(t.text),
                           quoted(m_terms.enumerations()[expected->enumeration].words.join(QLatin1Char(' '))));
                failAt(t, ScriptErrorCode::UnknownTerm, quoted(t.text));
            }
            m_pos += term->length;
            switch (term->kind) {
            // An enumerator is a finished value, so it returns before `of` is looked for.
            case TermKind::Enumerator:
                return Descriptor::enumerator(term->enumerator->code);
            case TermKind::Plural:
                specifier = Descriptor::specifier(term->cls->name, Descriptor::Form::Every);
                break;
            case TermKind::Property:
                specifier = Descriptor::specifier(term->property->key, Descriptor::Form::Property);
                break;
            case TermKind::Singular: {
                const Token &key = next();
                if (key.kind == Token::Kind::Text) {
                    specifier = Descriptor::specifier(term->cls->name, Descriptor::Form::Name, Descriptor::text(key.text));
                } else if (key.kind == Token::Kind::Number && !key.real) {
                    // An index has to fit 32 bits. `entry -1` ends in the error below, because the
                    // minus is a token of its own; whether such an object exists is not tested
                    // here.
                    const Descriptor index = parseNumber(key, false);
                    if (index.type() != Descriptor::Type::Int32)
                        failAt(key, ScriptErrorCode::NumberOutOfRange);
                    specifier = Descriptor::specifier(term->cls->name, Descriptor::Form::Index, index);
                } else {
                    failAt(key, ScriptErrorCode::ExpectedButFound, QStringLiteral("a name or an index"), describe(key));
                }
                break;
            }
            }
        }
        if (isWord(peek(), "of") || isWord(peek(), "in")) {
            next();
            const Token &at = peek();
            // The recursion makes `of` bind to the right: `name of entry 1 of group 2` first
            // builds `entry 1 of group 2` and then places `name` in it. The expected type belongs
            // to the whole value, so it is not passed on to the container.
            const Descriptor container = parseExpression(nullptr);
            // A list of references stands for each of them: `name of (entry "a", entry "b")`.
            if (!container.isContainer())
                failAt(at, ScriptErrorCode::ExpectedButFound, QStringLiteral("an object reference"), describe(at));
            specifier = Descriptor::specifier(specifier.className(), specifier.form(), specifier.key(), container);
        }
        return specifier;
    }

    QList<Token> m_tokens;
    qsizetype m_pos = 0;
    const Terminology &m_terms;
    const CompileOptions &m_options;
    // Seconds copied into each statement; -1 outside a `with timeout` block.
    int m_timeout = -1;
    int m_depth = 0;
};

QString numberText(double v)
{
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// The fewest digits that read back as the same float.
QString floatText(float v)
{
    // Widened to a double, 0.1f would print as 0.10000000149011612; with one digit tried first the
    // answer is `0.1`. Nine digits suffice for every finite float, so the last return needs no
    // test.
    for (int digits = 1; digits < 9; ++digits) {
        const QString text = QString::number(double(v), 'g', digits);
        if (text.toFloat() == v)
            return text;
    }
    return QString::number(double(v), 'g', 9);
}

// Escaping the quote and the backslash is enough for tokenize() to read the same text back, since
// it takes other characters, line breaks included, as they stand.
QString textLiteral(const QString &s)
{
    QString out = QStringLiteral("\"");
    for (QChar c : s) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('"');
}

} // namespace

// Answers either the whole script or the first error, never a partly compiled script. Exceptions
// other than Failure pass through to the caller.
std::variant<Script, CompileError> compile(const QString &text, const Terminology &terminology,
                                           const CompileOptions &options)
{
    try {
        Parser parser(tokenize(text), terminology, options);
        return parser.parse();
    } catch (const Failure &failure) {
        return failure.error;
    }
}

// Writes a value in a notation close to the script's own. A text or a path on its own comes out
// bare, while a text in a list or as an object's name is quoted. List items and containers are
// written by recursion.
QString displayText(const Descriptor &value, const Terminology &terminology)
{
    switch (value.type()) {
    case Descriptor::Type::Null:
        return QString();
    case Descriptor::Type::Boolean:
        return value.boolValue() ? QStringLiteral("true") : QStringLiteral("false");
    case Descriptor::Type::Int32:
    case Descriptor::Type::Int64:
        return QString::number(value.integerValue());
    case Descriptor::Type::Float:
        return floatText(float(value.realValue()));
    case Descriptor::Type::Double:
        return numberText(value.realValue());
    case Descriptor::Type::Text:
    case Descriptor::Type::File:
        return value.textValue();
    case Descriptor::Type::Enumerator: {
        const QString name = terminology.enumeratorName(value.code());
        if (!name.isEmpty())
            return name;
        // A code that the terminology has no name for is shown as its four bytes, highest first:
        // 0x61626364 gives 'abcd'.
        QString code;
        for (int shift = 24; shift >= 0; shift -= 8)
            code += QChar(char16_t((value.code() >> shift) & 0xFF));
        return QStringLiteral("'%1'").arg(code);
    }
    case Descriptor::Type::List: {
        QStringList items;
        // The quotes keep a comma within a text from looking like the end of an item, as in `{"a,
        // b", 3}`.
        for (const Descriptor &item : value.items())
            items.append(item.type() == Descriptor::Type::Text ? textLiteral(item.textValue())
                                                               : displayText(item, terminology));
        return QStringLiteral("{") + items.join(QStringLiteral(", ")) + QStringLiteral("}");
    }
    case Descriptor::Type::Specifier: {
        QString text;
        QString name = value.className();
        // A property specifier holds the property's key, so its words are looked up here; class
        // names are shown as they are held. The application's properties come last and are
        // compared with the original key, so their words win over those of a class property with
        // the same key.
        for (const ScriptClass &c : terminology.classes()) {
            for (const Property &p : c.properties) {
                if (value.form() == Descriptor::Form::Property && p.key == name)
                    name = p.words.join(QLatin1Char(' '));
            }
        }
        for (const Property &p : terminology.applicationProperties()) {
            if (value.form() == Descriptor::Form::Property && p.key == value.className())
                name = p.words.join(QLatin1Char(' '));
        }
        switch (value.form()) {
        case Descriptor::Form::Name:
            text = name + QLatin1Char(' ') + textLiteral(value.key().textValue());
            break;
        case Descriptor::Form::Index:
            text = name + QLatin1Char(' ') + QString::number(value.key().integerValue());
            break;
        case Descriptor::Form::Every:
            text = QStringLiteral("every ") + name;
            break;
        case Descriptor::Form::Property:
            text = name;
            break;
        }
        if (!value.container().isNull())
            text += QStringLiteral(" of ") + displayText(value.container(), terminology);
        return text;
    }
    }
    return {};
}

} // namespace platform::script
