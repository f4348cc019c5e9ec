#pragma once

#include "model/KSModelTypes.h"
#include "model/KSOperationTarget.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

// The common base of every file object and volume-information object: the file system it
// belongs to (not owned), its status and the "updated" flag the inspector uses, an identity
// number for notification names, and the start and generic completion of operations.
// Reps are always owned by shared pointers (the factories make them so): an operation's
// process entry keeps its rep alive until the result has been delivered.
class KSGenericRep : public KSOperationTarget, public std::enable_shared_from_this<KSGenericRep> {
public:
    explicit KSGenericRep(KSFileSystemRep* fsRep = nullptr);
    ~KSGenericRep() override;

    KSGenericRep(const KSGenericRep&) = delete;
    KSGenericRep& operator=(const KSGenericRep&) = delete;

    // The display name of an operation code ("Loading Directory", "File Operation", ...).
    static QString opName(int code);

    // Words of a server's error text that classify a failed listing; none here.
    virtual const QStringList& unreadableStrings() const;
    virtual const QStringList& nonexistStrings() const;

    KSFileSystemRep* fsRep() const { return m_fsRep; }
    void setFsRep(KSFileSystemRep* fsRep) { m_fsRep = fsRep; }

    bool updated() const { return m_updated; }
    virtual void setUpdated(bool updated) { m_updated = updated; }

    virtual int repStatus() const { return m_repStatus; }
    // Stores the status and clears "updated".
    virtual void setRepStatus(int status);

    // Unique for the life of the program.
    int identityNumber() const { return m_identity; }
    // "KS_%d_%d": this object's identity number, then its file system's (0 without one).
    QString changeNotificationName() const;
    // Posts the change notification with this object as the notification's object.
    void postChangeNotification() const;

    virtual QString fullPath() const { return QString(); }
    // The rep as log lines name it.
    virtual QString description() const;

    // Registers an operation with the process panel (this rep as target) and, when it may
    // start, with the file system's list of running operations. Answers the key, or an
    // empty key when the operation may not start.
    QString startOperation(int code, const KSRepPtr& source, const QVariantMap& info, bool needKillButton,
                           bool needProgressBar);
    QString startOperation(int code, const KSRepPtr& source, const QVariantMap& info);

    // The generic completion: the change notifications of a finished load, the inspector,
    // and the end of the process entry. Subclasses add their per-operation handling and
    // then call this.
    void operationFinished(const QString& key, const QVariant& data, int retCode) override;
    // Whether the operation loads the rep (a folder's listing, a link's target). The end of a
    // load is announced by the generic completion alone, once, whatever its result; the
    // completions on the way change the status without announcing it.
    static bool isLoadOperation(int code);

    template <class T> std::shared_ptr<T> sharedAs() { return std::static_pointer_cast<T>(weak_from_this().lock()); }
    template <class T> std::shared_ptr<const T> sharedAs() const
    {
        return std::static_pointer_cast<const T>(weak_from_this().lock());
    }

private:
    KSFileSystemRep* m_fsRep;
    int m_repStatus = 0;
    int m_identity;

protected:
    // Small flags of the subclasses share the padding after the base's fields.
    bool m_updated = false;
    bool m_isUpperAscii = false;
    bool m_isForeign = false;
    bool m_animationScheduled = false;
    bool m_loadStopped = false;
};
