#pragma once

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>

#include <memory>

// Forward declarations and the pointer types of the file model. Reps are shared: a
// directory owns its children, a viewer or a process entry keeps what it shows. Back
// references (child to parent, rep to file system) are plain pointers and never own.
class KSGenericRep;
class KSFileRep;
class KSFSInfo;
class KSMultipleRep;
class KSFileSystemRep;
class KSViewerInterface;

// An icon image. The model only caches icons for the GUI and never looks inside them, so
// the class is defined by the GUI layer; the model holds it through shared pointers.
class KSImage;

using KSRepPtr = std::shared_ptr<KSGenericRep>;
using KSFileRepPtr = std::shared_ptr<KSFileRep>;
using KSFSInfoPtr = std::shared_ptr<KSFSInfo>;
using KSImagePtr = std::shared_ptr<const KSImage>;
using KSViewerPtr = std::shared_ptr<KSViewerInterface>;

// A directory's children, keyed by name.
using KSFileTable = QHash<QString, KSFileRepPtr>;
using KSFileRepList = QList<KSFileRepPtr>;

// Reps and viewers travel in operation information dictionaries (QVariantMap).
Q_DECLARE_METATYPE(KSRepPtr)
Q_DECLARE_METATYPE(KSFileRepPtr)
Q_DECLARE_METATYPE(std::weak_ptr<KSViewerInterface>)
