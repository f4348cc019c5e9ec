/*
 * Names a selection by its size, such as "3 items", and opens its documents. The question to the
 * user comes before the first opening, so a cancelled one opens nothing.
 */
#include "local/KSLocalMultipleRep.h"

#include "util/KSAlertPanel.h"

std::shared_ptr<KSLocalMultipleRep> KSLocalMultipleRep::newWithReps(const KSFileRepList& reps,
                                                                    KSFileSystemRep* fsRep)
{
    auto selection = std::make_shared<KSLocalMultipleRep>(fsRep);
    selection->setFilename(QStringLiteral("%1 items").arg(reps.size()));
    selection->setSelectedArray(reps);
    return selection;
}

bool KSLocalMultipleRep::openDocument()
{
    KSFileRepList openable;
    for (const KSFileRepPtr& rep : selectedArray()) {
        if (rep->isOpenable())
            openable.append(rep);
    }
    if (openable.isEmpty()) {
        KSAlertPanel::run(QStringLiteral("Alert"), QStringLiteral("None of the selected documents can be opened"));
        return false;
    }
    // With 3 of 5 openable the user is asked, and the three open only on consent.
    if (openable.size() < selectedArray().size()) {
        const QString answer =
            KSAlertPanel::run(QStringLiteral("Alert"), QStringLiteral("Some of the selected documents cannot be opened"),
                              {QStringLiteral("Cancel"), QStringLiteral("Open the others")});
        // Compared by button text, so both spellings must stay alike.
        if (answer != QStringLiteral("Open the others"))
            return false;
    }
    // Single results are not collected.
    for (const KSFileRepPtr& rep : openable)
        rep->openDocument();
    return true;
}
