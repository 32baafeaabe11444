/*
 * Turns property lists into workflow states and back. A file or a block of bytes is parsed, its
 * root checked to be an array, and the elements filtered through one shared filter, so both
 * sources give the same states; writing passes the states on unfiltered.
 */
#include "ZVWorkflowDocument.h"

#include "VLPropertyList.h"
#include "VLValue.h"
#include "ZVAction.h"

namespace ZVWorkflowDocument {

namespace {

const QString kReadingAction = QStringLiteral("Reading the workflow");

QVariantList checkedRoot(const QVariant &root, VLError *error)
{
    // An invalid root means the parse failed; the error was handed to the parser, so it is not
    // overwritten here.
    if (!root.isValid())
        return {};
    if (!VLValue::isArray(root)) {
        VLSetError(error, VLError::errorWithReason(VLPropertyList::Malformed, kReadingAction,
                                                   QStringLiteral("The document holds no workflow.")));
        return {};
    }
    return usableStates(VLValue::toList(root));
}

} // namespace

QVariantList usableStates(const QVariantList &states)
{
    QVariantList out;
    const QString classKey = QString::fromLatin1(ZVInstructionKey::kClass);
    const QString instructionsKey = QStringLiteral("instructions");
    for (const QVariant &element : states) {
        if (!VLValue::isDictionary(element))
            continue;
        QVariantMap state = VLValue::toMap(element);
        const QVariant className = state.value(classKey);
        if (!VLValue::isString(className) || !VLClassRegistry<ZVAction>::contains(VLValue::toString(className)))
            continue;
        // A state with unusable instructions keeps its place in the workflow; just that key goes,
        // from a copy, so the caller's list is untouched.
        if (state.contains(instructionsKey) && !VLValue::isDictionary(state.value(instructionsKey)))
            state.remove(instructionsKey);
        out.append(state);
    }
    return out;
}

QVariantList read(const QString &path, VLError *error)
{
    return checkedRoot(VLPropertyList::fromFile(path, error), error);
}

QVariantList statesFromData(const QByteArray &data, VLError *error)
{
    return checkedRoot(VLPropertyList::fromData(data, error), error);
}

bool write(const QVariantList &states, const QString &path, VLError *error)
{
    return VLPropertyList::writeToFile(states, path, error, VLPropertyList::Format::XML);
}

} // namespace ZVWorkflowDocument
