/*
 * Checks an error value that combines a code and an action text with a shared descriptor, which
 * supplies the domain, the reason and the recovery choices. SampleError plays the descriptor: the
 * error asks it for a reason, and codes without one fall back to the underlying error. Showing an
 * alert passes the descriptor's options to the installed presenter and hands the chosen index back
 * to the descriptor.
 */
#include "VLError.h"
#include "ZarvoTest.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// A domain of the kind each subsystem defines: a reason table and a recovery handler.
class SampleError : public VLErrorDescriptor {
public:
    static const SampleError &instance()
    {
        static const SampleError d;
        return d;
    }
    static VLError errorWithCode(int code, const QString &action)
    {
        return VLError(instance(), code, action);
    }
    QString domain() const override { return QStringLiteral("SampleErrorDomain"); }
    QString failureReasonForError(const VLError &e) const override
    {
        // Only -4 has a text of its own; other codes, such as the -9 used below, go to the base
        // class.
        return e.code() == -4 ? QStringLiteral("The file is corrupt.")
                              : VLErrorDescriptor::failureReasonForError(e);
    }
    QStringList recoveryOptions(const VLError &) const override
    {
        return {QStringLiteral("Cancel"), QStringLiteral("Repair")};
    }
    bool attemptRecoveryOption(const VLError &, int index) const override
    {
        // The index counts into recoveryOptions, so 1 is "Repair", the only choice reported as
        // recovered.
        recovered = index;
        return index == 1;
    }
    // Mutable because the handler is const and the single instance is reached through a const
    // reference; -1 means no option has been attempted.
    mutable int recovered = -1;
};

TEST(VLErrorTest, DescriptorGivesDomainReasonAndAlert)
{
    const VLError e = SampleError::errorWithCode(-4, QStringLiteral("Opening the audio file"));
    EXPECT_FALSE(e.isNull());
    EXPECT_EQ(e.domain(), QStringLiteral("SampleErrorDomain"));
    EXPECT_EQ(e.code(), -4);
    EXPECT_EQ(e.alertMessage(), QStringLiteral("Opening the audio file failed."));
    EXPECT_EQ(e.failureReason(), QStringLiteral("The file is corrupt."));

    // Copies keep their domain: the descriptor is shared, never sliced.
    const VLError copy = e;
    EXPECT_TRUE(copy.isInDomain(SampleError::instance()));
}

TEST(VLErrorTest, UnderlyingErrorAndPosixReason)
{
    const VLError io = VLError::posixError(ENOENT, QStringLiteral("Reading"), QStringLiteral("/x"));
    // POSIX errors carry the negated errno value as their code.
    EXPECT_EQ(io.code(), -ENOENT);
    EXPECT_TRUE(io.failureReason().contains(QStringLiteral("No such file")));
    const VLError outer = VLError(SampleError::instance(), -9, QStringLiteral("Saving"), &io);
    ASSERT_NE(outer.underlyingError(), nullptr);
    EXPECT_EQ(outer.underlyingError()->code(), -ENOENT);
    // Without an entry of its own the reason falls back to the underlying error's.
    EXPECT_EQ(outer.failureReason(), io.failureReason());
}

TEST(VLErrorTest, AlertGoesThroughPresenterAndRecovery)
{
    // The scripted answer 1 stands for pressing the second button.
    auto presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{1});
    VLPrompts::setPresenter(presenter);
    const VLError e = SampleError::errorWithCode(-4, QStringLiteral("Opening the audio file"));
    EXPECT_EQ(e.alert(), 1);
    EXPECT_EQ(SampleError::instance().recovered, 1);
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(presenter->shown()[0].buttons,
              (QStringList{QStringLiteral("Cancel"), QStringLiteral("Repair")}));
    EXPECT_EQ(presenter->shown()[0].identifier, QStringLiteral("SampleErrorDomain:-4"));
    // The presenter is a global setting, so it is cleared for whatever runs next.
    VLPrompts::setPresenter(nullptr);
}

TEST(VLErrorTest, SetErrorToleratesMissingOutParameter)
{
    // The result is false with or without a place to store the error, so a failing function can
    // return the call directly.
    EXPECT_FALSE(VLSetError(nullptr, VLBaseError::errorWithCode(-1, QString())));
    VLError out;
    EXPECT_FALSE(VLSetError(&out, VLBaseError::errorWithCode(-1, QString())));
    EXPECT_EQ(out.code(), -1);
}

} // namespace
