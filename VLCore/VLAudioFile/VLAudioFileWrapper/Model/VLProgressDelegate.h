// The interface through which every long operation of the audio-file library reports
// progress and asks whether to go on.
//
// Every member has a default, so a delegate overrides only what it needs; a member it
// does not override behaves as the default. The audio-file model is its own do-nothing
// delegate until another is set; the workspace's file entries are the delegates during
// analysis and processing.
//
// Threads: a delegate is called on the thread that runs the operation (often the work
// thread); an implementation that touches the interface must hop to the main thread
// itself. Delegates are never owned by what they are handed to: the caller keeps a
// delegate alive while it is set.
#pragma once

#include "VLBase.h"
#include "VLError.h"

#include <QString>

class VLProgressDelegate {
public:
    virtual ~VLProgressDelegate();

    virtual void open();
    // An operation begins: the delegate restarts its timing.
    virtual void reset();
    // An operation has ended.
    virtual void close();
    // "Analyzing", "Writing part %d of %d", "Merging", ...
    virtual void setTitle(const QString &title);
    virtual void setTitle(const QString &title, bool reset);
    // Whether the user may stop the operation.
    virtual void setIsStoppable(bool stoppable);
    // Default: true.
    virtual bool isStoppable();
    // `fraction` done, 0 to 1. Answers a progress result (VLProgressResult): continue
    // (the default), stopped or cancelled; what an operation then does is its own rule.
    virtual int update(float fraction);
    // The same as a go-on flag: false to end the operation, with the reason in *error.
    // Default: true.
    virtual bool update(float fraction, VLError *error);
};

// The error of a progress result that ended an operation: the code is the result
// (-1000 stopped, -1001 cancelled, or another code a delegate answered).
class VLProgressError : public VLErrorDomain<VLProgressError> {
public:
    static constexpr const char *kDomain = "VLProgressErrorDomain";
    static const VLProgressError &instance();
    static std::span<const VLErrorReason> reasons();

protected:
    QString unlistedReason(const VLError &error) const override;
};
