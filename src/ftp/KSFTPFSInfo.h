#pragma once

#include "model/KSFSInfo.h"

#include <memory>

// The volume information of an FTP server. FTP has no way to ask for free space, so the
// query (operation 9) succeeds without an answer: the volume then counts as current with no
// free blocks, and the file system is told, as after any volume query.
class KSFTPFSInfo : public KSFSInfo {
public:
    using KSFSInfo::KSFSInfo;

    // A new object with status -1 for the volume's top directory.
    static std::shared_ptr<KSFTPFSInfo> newWithSourceRep(KSFileRep* srcRep);

    // The free blocks become the number the operation answered (none for FTP: 0), the status
    // 1, and the volume notification is posted with the file system as its object; then the
    // generic completion ends the process entry.
    void operationFinished(const QString& key, const QVariant& data, int retCode) override;
};
