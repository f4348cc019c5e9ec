#pragma once

#include <QString>

// File-manager helpers on local paths.
namespace KSFileManagerAdditions {

// Creates every missing directory of the path, from the top down, with the default mode
// (0777 less the umask). The root of an absolute path is taken as existing; a relative
// path is created under the current directory. A prefix that exists but is not a
// directory (a regular file, a dangling link) is a failure. Answers false at the first
// failure and, when error is given, describes it there; true when the whole path is a
// directory at the end.
bool createRecursiveDirPath(const QString& path, QString* error = nullptr);

} // namespace KSFileManagerAdditions
