// Events checked against the shipped definition before any handler runs: outside events
// with keys of their own, wrong types or unknown codes are refused.
#include "ScriptTestSupport.h"

#include "script/Dispatcher.h"

#include "VLBase.h"

#include <gtest/gtest.h>

using namespace platform::script;

namespace {

// Stands in for a peer that never leaves: it always counts as open and drops the closed handler.
// Replies are kept in a list rather than as a single value so that a second answer to one event
// would show.
class RecordingResponder : public Responder {
public:
    void reply(const Reply &r) override { replies.append(r); }
    bool isOpen() const override { return true; }
    void setClosedHandler(std::function<void()>) override {}
    QList<Reply> replies;
};

Descriptor every()
{
    return Descriptor::specifier(QStringLiteral("entry"), Descriptor::Form::Every);
}

} // namespace

// Each row dispatches one event built by hand, as an outside sender could, without the compiler
// having checked it. Accepted rows show what the handler received, refused rows that no handler
// ran and which error came back.
TEST(ScriptDispatcherTest, OnlyTheCommandsOwnParametersReachItsHandler)
{
    Dispatcher dispatcher(ScriptTestSupport::shippedTerminology());
    QStringList handled;
    // stopScriptCommand is left out on purpose: the terminology defines it, and the last row needs
    // a defined command without a handler.
    for (const char *code : {"removeLabelsScriptCommand:", "changeGainScriptCommand:", "playScriptCommand:"}) {
        dispatcher.setHandler(QString::fromUtf8(code), [&handled](const Event &e, const std::shared_ptr<Responder> &r) {
            // The event is wrapped in a Statement only to reuse statementText. It is the event as
            // the dispatcher passes it on, so a coerced argument shows in its new form.
            handled.append(ScriptTestSupport::statementText(Statement{true, e, {}, -1, 0}));
            r->reply(Reply::success({}));
        });
    }
    const Descriptor markers = Descriptor::enumerator(VLFourCC("MARK"));
    const struct {
        const char *what;
        Event event;
        const char *handledAs;   // empty: refused
        // Read only for refused rows; the accepted ones leave it at {}.
        ScriptErrorCode refusal;
    } rows[] = {
        {"coerced to a list", {QStringLiteral("removeLabelsScriptCommand:"), every(), {{QStringLiteral("types"), markers}}},
         "removeLabelsScriptCommand: every entry types={'MARK'}", {}},
        {"a number for a real", {QStringLiteral("changeGainScriptCommand:"), every(), {{QStringLiteral("level"), Descriptor::float32(-6)}}},
         "changeGainScriptCommand: every entry level=f32 -6", {}},
        {"no direct parameter", {QStringLiteral("playScriptCommand:"), {}, {}}, "playScriptCommand:", {}},
        {"an instruction key of its own",
         {QStringLiteral("changeGainScriptCommand:"), every(), {{QStringLiteral("class"), Descriptor::text(QStringLiteral("ZVActionReverse"))}}},
         "", ScriptErrorCode::StrayArgument},
        {"paths of its own",
         {QStringLiteral("changeGainScriptCommand:"), every(), {{QStringLiteral("paths"), Descriptor::list({})}}},
         "", ScriptErrorCode::StrayArgument},
        {"a direct parameter where none is taken", {QStringLiteral("playScriptCommand:"), every(), {}}, "",
         ScriptErrorCode::StrayArgument},
        {"a text for a real", {QStringLiteral("changeGainScriptCommand:"), every(), {{QStringLiteral("level"), Descriptor::text("-6")}}},
         "", ScriptErrorCode::ArgumentType},
        {"another enumeration's value",
         {QStringLiteral("removeLabelsScriptCommand:"), every(), {{QStringLiteral("types"), Descriptor::enumerator(VLFourCC("WAVE"))}}},
         "", ScriptErrorCode::ArgumentType},
        {"a file for entries", {QStringLiteral("changeGainScriptCommand:"), Descriptor::file("/x"), {}}, "",
         ScriptErrorCode::ArgumentType},
        {"an unknown code", {QStringLiteral("formatDiskScriptCommand:"), {}, {}}, "", ScriptErrorCode::UnknownCommand},
        {"a defined command nobody handles", {QStringLiteral("stopScriptCommand:"), {}, {}}, "", ScriptErrorCode::UnknownCommand},
    };
    for (const auto &row : rows) {
        // The list is shared by all rows through the handlers' capture, so it has to be emptied
        // before each dispatch.
        handled.clear();
        auto responder = std::make_shared<RecordingResponder>();
        dispatcher.dispatch(row.event, responder);
        // Exactly one reply must exist as soon as dispatch returns, since no event loop runs here,
        // whether the event was handled or refused.
        ASSERT_EQ(responder->replies.size(), 1) << row.what;
        if (*row.handledAs) {
            EXPECT_FALSE(responder->replies[0].failed) << row.what << ": " << responder->replies[0].message.toStdString();
            // Comparing the whole list also proves that the handler ran only once. In the first
            // row the single enumerator 'MARK' arrives as the list {'MARK'}; in the second the f32
            // -6 is accepted for a real and stays f32.
            EXPECT_EQ(handled, QStringList{QString::fromUtf8(row.handledAs)}) << row.what;
        } else {
            EXPECT_TRUE(handled.isEmpty()) << row.what;
            EXPECT_TRUE(responder->replies[0].failed) << row.what;
            // The number tells the refusals apart: a key the command does not define is
            // StrayArgument, a known key with an unfit value is ArgumentType.
            EXPECT_EQ(responder->replies[0].errorNumber, scriptErrorNumber(row.refusal)) << row.what;
        }
    }
}
