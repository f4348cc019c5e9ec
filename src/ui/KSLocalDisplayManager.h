#pragma once

#include "ui/KSDisplayManager.h"

// The viewer of the local disks. It reads what it shows afresh (a directory is marked for
// reloading before it is shown, and the 30-second refresh starts again), opens on the nearest
// readable folder when the saved one is gone, says so when a typed path does not exist, and
// can unmount and eject removable media.
class KSLocalDisplayManager : public KSDisplayManager {
    Q_OBJECT
public:
    // Unmounts and ejects the medium at a path; answers an empty text or the reason it failed.
    using Ejector = std::function<QString(const QString& path)>;

    explicit KSLocalDisplayManager(KSFileSystemRep* fsRep = nullptr);

    void loadRep(const KSFileRepPtr& rep) override;
    void loadRep(const KSFileRepPtr& rep, int column) override;
    void selectPathWithString(const QString& path) override;
    void ejectMedia() override;

    // The nearest readable folder of a saved path: the path itself, a parent, else home.
    static QString readablePathFor(const QString& path, const QString& homePath);
    // The program's ejector runs "udisksctl"/"eject"; tests install their own.
    static void setEjector(Ejector ejector);

protected:
    QVariantMap correctedPathDict(const QVariantMap& pathDict) const override;

private:
    void restartRefresh();
};
