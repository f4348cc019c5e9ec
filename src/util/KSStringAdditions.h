#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

#include <optional>

// Operations on texts and paths shared by the whole system. Paths are plain texts with an
// explicit separator, because local and remote paths are handled side by side.
namespace KSStringAdditions {

// "/a/b" → "/", "a", "b"; "a/b/" → "a", "b"; "a//b" → "a", "b"; "" → nothing.
QStringList pathComponentsWithSeparator(const QString& path, QChar separator);
// "" + x → ""; base + "" → base; "/" + "a" → "/a"; "a" + "b" → "a/b".
QString stringByAppendingPathComponent(const QString& base, const QString& component, QChar separator);
// "/a/b" → "/a"; "/a" → "/"; "a" → "/"; "" and "/" → nothing.
std::optional<QString> stringByDeletingLastPathComponent(const QString& path, QChar separator);
// The part after the last "/" or "\" (both always count); "/" → "/" for the separator "/".
QString lastPathComponent(const QString& path, QChar separator);
// A plain prefix test: "/usr/local" includes "/usr/lo". A missing prefix is not included.
bool includesPath(const QString& text, const std::optional<QString>& prefix);

} // namespace KSStringAdditions
