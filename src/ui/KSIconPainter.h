#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

#include <functional>

class QPainter;
#include <QStringList>

// The program's own pictures, drawn with QPainter: the fallback of every named picture when
// neither the icon folder nor the desktop's theme has one, and the only source of the
// pictures no theme carries (the kill button's frames, the loading animation, the marks of
// the permission grid). Drawn as vector shapes, so they are sharp at any icon size.
class KSIconPainter {
public:
    // Every name that can be drawn.
    static const QStringList& names();
    static bool canDraw(const QString& name);
    // The picture at the size; a null pixmap for a name that cannot be drawn.
    static QPixmap draw(const QString& name, const QSize& size);
    // Draws onto the picture, whose area counts as canvas x canvas units, in bands of a few
    // rows (the fills stay on this thread).
    static void paintInBands(QPixmap& picture, double canvas, const std::function<void(QPainter&)>& drawing);
};
