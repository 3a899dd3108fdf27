#include "support/FakeAccessibility.h"

std::shared_ptr<FakeField> FakeAccessibility::focusField(qint64 pid)
{
    auto field = std::make_shared<FakeField>();
    // Replaces any earlier field for this pid. Handles made before keep the old field through
    // their shared_ptr.
    focusedFields[pid] = field;
    return field;
}

std::unique_ptr<AccessibleElement> FakeAccessibility::focusedElement(qint64 pid)
{
    // Recorded before the unanswered check, so a request that times out is logged too.
    askedPids.append(pid);
    if (focusedElementUnanswered) {
        if (unansweredHandler)
            unansweredHandler(UnansweredRequest{QStringLiteral("focused element"), false,
                                                std::chrono::milliseconds(1000)});
        return nullptr;
    }
    const auto it = focusedFields.find(pid);
    if (it == focusedFields.end())
        return nullptr;
    return std::make_unique<FakeAccessibleElement>(it->second, unansweredHandler);
}

bool FakeAccessibility::waitForGivenUp(std::chrono::milliseconds)
{
    // Only cameBack carries out the late writes. cameBackApplicationBusy reports true but leaves
    // them waiting, and stillOut reports false.
    if (givenUp == GivenUp::cameBack) {
        for (const auto& [pid, field] : focusedFields)
            field->landLateWrite();
    }
    return givenUp != GivenUp::stillOut;
}
