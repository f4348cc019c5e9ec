#pragma once

#include "model/KSGenericRep.h"
#include "model/KSProcessEntry.h"
#include "model/KSProcessPanelInterface.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

// The rep a process entry delivers to: it records the result. With endsEntry it then runs
// the generic completion too, which ends the entry in the registry.
class KSRecordingTarget : public KSGenericRep {
public:
    explicit KSRecordingTarget(bool endsEntry = false) : m_endsEntry(endsEntry) {}

    void operationFinished(const QString& key, const QVariant& data, int retCode) override
    {
        finished = true;
        result = retCode;
        text = QString::fromUtf8(data.toByteArray());
        if (m_endsEntry)
            KSGenericRep::operationFinished(key, data, retCode);
    }
    bool finished = false;
    int result = 0;
    QString text;

private:
    bool m_endsEntry;
};

// A registry that hands out keys, keeps the entries and answers every question with the
// button given at construction (0: not confirmed), recording the questions. Installed for
// its lifetime.
class KSRecordingProcessPanel : public KSProcessPanelInterface {
public:
    explicit KSRecordingProcessPanel(int answer = 0) : m_answer(answer) { KSProcessPanelInterface::install(this); }
    ~KSRecordingProcessPanel() override { KSProcessPanelInterface::install(nullptr); }
    KSRecordingProcessPanel(const KSRecordingProcessPanel&) = delete;
    KSRecordingProcessPanel& operator=(const KSRecordingProcessPanel&) = delete;

    QString addOp(const KSProcessEntryPtr& entry, bool, bool) override
    {
        entry->key = QStringLiteral("%1_%2").arg(QString::number(++m_serial), QString::number(entry->op));
        m_entries.insert(entry->key, entry);
        return entry->key;
    }
    KSProcessEntryPtr processCellWithKey(const QString& key) override { return m_entries.value(key); }
    void removeProcessCell(const QString& key) override { m_entries.remove(key); }
    void fsRepWillClose(KSFileSystemRep*) override {}
    int warningForOpKey(const QString&, const QString& message, const QString&, const QString&, const QString&,
                        const QString&, bool*) override
    {
        warnings.append(message);
        return m_answer;
    }
    int entryCount() const { return int(m_entries.size()); }
    QStringList warnings;

private:
    QHash<QString, KSProcessEntryPtr> m_entries;
    int m_serial = 0;
    int m_answer;
};
