#pragma once

#include "model/KSProcessEntry.h"

#include <QString>

#include <optional>

class KSProcessPanelManager;

// One entry of the process panel: the model's entry plus what the panel shows for it (its
// title, the question it asks, its kill button and progress bar) and the live progress
// values of its operation object.
//
// The progress places point into the operation object; they are learnt when the object is
// attached and dropped when the operation ends or is killed. They are read and changed only
// under the global progress lock, because the worker writes through them.
class KSProcessCell : public KSProcessEntry {
public:
    // The texts of the operation's message index (0 to 12).
    static const QStringList& progressMessages();

    // The question being asked; empty titles hide their buttons.
    QString warningMessage;
    QString b1Mesg, b2Mesg, b3Mesg, b4Mesg;
    bool needRepeat = false;
    bool needKillButton = false;
    bool needProgressBar = false;
    // The short title shown in the list (setDisplayString()).
    QString title;
    // The owner (not owned).
    KSProcessPanelManager* panelManager = nullptr;

    // Attaches the operation object and learns its progress places.
    void setOpObject(std::shared_ptr<OpObjectProtocol> object) override;

    // Whether a question is open (any answer button has a title).
    bool isAsking() const;
    void clearQuestion();

    // The title, with the server's texts in it shown through KSPrintableText.
    QString makeTitleString(bool longForm) const;
    void setDisplayString() { title = makeTitleString(false); }

    // The progress text; nullopt when no progress values are attached. "Done..." and
    // "Aborted, please wait..." detach them: the operation is ending.
    std::optional<QString> progressMessage();
    // The percent done: -1 no progress, -2 indeterminate, else 0 to 100. total (when given)
    // receives the byte total.
    int percentOfProgress(double* total = nullptr);
    bool hasProgressValues() const;
    // The operation has ended: its progress fields are no longer read.
    void detachProgressValues();

    // The kill: under the progress lock the progress values are detached and the operation
    // object gives up its connection; then the entry counts as aborted. Never throws.
    void killProcess();
    // The hard kill: the operation object gives up its connection for good. Never throws.
    void reallyKillprocess();
    bool isAborted() const { return aborted; }

private:
    QString titleText(bool longForm) const;
    void detachProgressValuesLocked();

    int* m_opMSGInd = nullptr;
    int* m_percentArg = nullptr;
    double* m_totalArg = nullptr;
    QString* m_stringArg = nullptr;
};

using KSProcessCellPtr = std::shared_ptr<KSProcessCell>;
