// The bundles' action classes, declared together so that the tests can build each one
// directly, without loading its module.
#pragma once

#include "ZVBundleAction.h"

// Sets one property of entries: set <key> of <target> to <value>.
class ZVBundlePropertyAction : public ZVBundleAction {
public:
    std::optional<QString> scriptText(const Descriptor &input, const Terminology &terms,
                                      ActionError *error) const override;
};

// "type" and "beat" by their enumerator terms.
class MakeLabelsAtTempo : public ZVBundleAction {
public:
    std::optional<Descriptor> applescriptValueForParameter(const QString &key, const Descriptor &value) const override;
};

// "format" by its container's term.
class ConvertFormat : public ZVBundleAction {
public:
    std::optional<Descriptor> applescriptValueForParameter(const QString &key, const Descriptor &value) const override;
};

// "interval" from milliseconds to seconds.
class ExtractAtThresholds : public ZVBundleAction {
public:
    std::optional<Descriptor> applescriptValueForParameter(const QString &key, const Descriptor &value) const override;
};

// "dither" by its term.
class ConvertRange : public ZVBundleAction {
public:
    std::optional<Descriptor> applescriptValueForParameter(const QString &key, const Descriptor &value) const override;
};

// "expression" as a text literal.
class Rename : public ZVBundleAction {
public:
    std::optional<Descriptor> applescriptValueForParameter(const QString &key, const Descriptor &value) const override;
};

class ExportAsOggVorbis : public ZVBundleAction {
};
