#pragma once

#include "model/KSProcessPanelInterface.h"

#include <QHash>

// The process registry used when no process panel window exists (command line, tests):
// keys made of a serial number and the time in seconds, one entry per running operation,
// a second identical operation refused, and closing a file system kills its entries.
class KSHeadlessProcessPanel final : public KSProcessPanelInterface {
public:
    QString addOp(const KSProcessEntryPtr& entry, bool needKillButton, bool needProgressBar) override;
    KSProcessEntryPtr processCellWithKey(const QString& key) override;
    void removeProcessCell(const QString& key) override;
    void fsRepWillClose(KSFileSystemRep* fsRep) override;
    KSProcessEntryPtr processCellWithSource(const KSRepPtr& source, const KSRepPtr& target, int op) override;
    // Without a window nobody can answer: every question answers 0, which callers treat as
    // "not confirmed".
    int warningForOpKey(const QString& key, const QString& message, const QString& b1, const QString& b2,
                        const QString& b3, const QString& b4, bool* repeat) override;
    void updateProgress() override {}

    int count() const { return int(m_entries.size()); }
    QList<KSProcessEntryPtr> entries() const { return m_entries.values(); }

private:
    QHash<QString, KSProcessEntryPtr> m_entries;
    int m_serial = 0;
};
