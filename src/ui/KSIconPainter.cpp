/*
 * Draws the program's icons, cursors and animation frames from code, looked up by name. A table
 * built on first use maps each name to a function that composes a few shape helpers (folder, page,
 * drive, badges) on a 32-unit canvas. draw() finds the function, makes a transparent pixmap and
 * hands both to paintInBands(), which scales the canvas to the picture and runs the function once
 * per band of rows. A drawing function must therefore paint the same thing on each run and keep
 * nothing between runs. Helpers leave their pen, brush and font set on the painter, so each step
 * sets what it needs.
 */
#include "ui/KSIconPainter.h"

#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <functional>

namespace {

// All shapes are drawn on a 32 x 32 canvas scaled to the wanted size.
constexpr double Canvas = 32.0;
// Rows drawn at once (see draw()).
constexpr int BandRows = 4;

// Shared palette: changing a colour here changes each icon built from it. A few shapes mix their
// own colours in place.
const QColor Outline(60, 64, 72);
const QColor FolderBack(214, 160, 52);
const QColor FolderFront(242, 196, 86);
const QColor Paper(250, 250, 247);
const QColor PaperShade(216, 218, 222);
const QColor Metal(176, 182, 192);
const QColor MetalDark(112, 118, 130);
const QColor Accent(46, 116, 204);
const QColor Alarm(204, 42, 36);
const QColor Good(40, 150, 70);

using Painter = std::function<void(QPainter&)>;

// The width is in canvas units and grows with the icon: 1.0 becomes 2 pixels in a 64-pixel picture
// and half a pixel in a 16-pixel one.
QPen outlinePen(double width = 1.0) { return QPen(Outline, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// The back with its tab is painted first and the front sheet over it. Closed, the front covers
// everything from y 13 down; open, it starts at y 15 and leans right to x 31, so more of the back
// shows above it.
void folder(QPainter& p, bool open)
{
    p.setPen(outlinePen());
    QPainterPath back;
    back.moveTo(3, 8);
    back.lineTo(12, 8);
    back.lineTo(14.5, 11);
    back.lineTo(29, 11);
    back.lineTo(29, 27);
    back.lineTo(3, 27);
    back.closeSubpath();
    p.setBrush(FolderBack);
    p.drawPath(back);
    QPainterPath front;
    if (open) {
        front.moveTo(7, 15);
        front.lineTo(31, 15);
        front.lineTo(27, 27);
        front.lineTo(3, 27);
    } else {
        front.addRoundedRect(QRectF(3, 13, 26, 14), 1.5, 1.5);
    }
    // Needed for the open front, whose left edge is still missing; the rounded rectangle is closed
    // already.
    front.closeSubpath();
    QLinearGradient shade(0, 13, 0, 27);
    shade.setColorAt(0, FolderFront.lighter(110));
    shade.setColorAt(1, FolderFront);
    p.setBrush(shade);
    p.drawPath(front);
}

// A sheet from (7, 3) to (26, 29) with its upper right corner cut off by 6 units. Marks and text
// placed on it by the callers rely on these bounds.
void page(QPainter& p, const QColor& fill = Paper)
{
    p.setPen(outlinePen());
    QPainterPath sheet;
    sheet.moveTo(7, 3);
    sheet.lineTo(20, 3);
    sheet.lineTo(26, 9);
    sheet.lineTo(26, 29);
    sheet.lineTo(7, 29);
    sheet.closeSubpath();
    p.setBrush(fill);
    p.drawPath(sheet);
    // The fold is left open on purpose of its shape: filling closes a path by itself, and the
    // diagonal edge is already there from the sheet's outline.
    QPainterPath corner;
    corner.moveTo(20, 3);
    corner.lineTo(20, 9);
    corner.lineTo(26, 9);
    p.setBrush(PaperShade);
    p.drawPath(corner);
}

// Five lines, at y 13, 16, 19, 22 and 25, which start below the folded corner and stay inside the
// sheet.
void textLines(QPainter& p)
{
    p.setPen(QPen(PaperShade.darker(130), 1.2));
    for (double y = 13; y <= 25; y += 3)
        p.drawLine(QPointF(10, y), QPointF(23, y));
}

// Centres text in box. pixelSize is in canvas units and loses its fraction, because QFont takes
// whole pixels: 7.5 gives a font of 7, which the painter's scale then enlarges or shrinks with the
// rest.
void letter(QPainter& p, const QString& text, const QRectF& box, const QColor& color, double pixelSize = 9)
{
    QFont font;
    font.setBold(true);
    font.setPixelSize(int(pixelSize));
    p.setFont(font);
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, text);
}

// A small curved arrow in the lower left corner: the mark of a link.
void linkBadge(QPainter& p)
{
    // The badge covers (2, 19) to (13, 30). Callers that want it elsewhere move or scale the
    // painter first, and those that add it to a picture call it last so that it lies on top.
    p.setPen(outlinePen(0.8));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(2, 19, 11, 11), 2, 2);
    QPainterPath arrow;
    arrow.moveTo(4.5, 27.5);
    arrow.cubicTo(4.5, 23, 7, 22, 10, 22);
    p.setPen(QPen(Accent, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(arrow);
    p.drawLine(QPointF(10, 22), QPointF(8, 20.5));
    p.drawLine(QPointF(10, 22), QPointF(8, 23.8));
}

// Fits a roof and walls into box: the roof takes the upper 45 % at full width, the walls the rest
// at 60 % of the width. For the box (11, 15, 10, 10) the roof ends at y 19.5 and the walls span x
// 13 to 19. There is no pen, so no line shows where the two meet.
void house(QPainter& p, const QRectF& box, const QColor& color)
{
    QPainterPath roof;
    roof.moveTo(box.center().x(), box.top());
    roof.lineTo(box.right(), box.top() + box.height() * 0.45);
    roof.lineTo(box.left(), box.top() + box.height() * 0.45);
    roof.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(roof);
    p.drawRect(QRectF(box.left() + box.width() * 0.2, box.top() + box.height() * 0.45, box.width() * 0.6,
                      box.height() * 0.55));
}

// The strokes run along the diagonals of box, and their round caps reach half of width beyond its
// corners; leave that much room around it.
void cross(QPainter& p, const QRectF& box, const QColor& color, double width)
{
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(box.topLeft(), box.bottomRight());
    p.drawLine(box.topRight(), box.bottomLeft());
}

void checkMark(QPainter& p, const QColor& color, double width)
{
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // drawPath also fills, so a brush left over from an earlier shape would turn the open tick
    // into a solid triangle.
    p.setBrush(Qt::NoBrush);
    QPainterPath mark;
    mark.moveTo(6, 17);
    mark.lineTo(13, 24);
    mark.lineTo(26, 8);
    p.drawPath(mark);
}

void dash(QPainter& p, double width)
{
    p.setPen(QPen(Outline, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(7, 16), QPointF(25, 16));
}

// The lamp at the right tells the states apart: green when open, grey when not. A label goes into
// the area above the line at y 20. The network drives pass an empty label and write their text
// afterwards, in the same box and size.
void drive(QPainter& p, const QString& label, const QColor& body, bool open)
{
    p.setPen(outlinePen());
    QLinearGradient shade(0, 9, 0, 25);
    shade.setColorAt(0, body.lighter(125));
    shade.setColorAt(1, body);
    p.setBrush(shade);
    p.drawRoundedRect(QRectF(3, 9, 26, 15), 3, 3);
    p.setBrush(open ? Good : MetalDark);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(24.5, 19.5), 1.6, 1.6);
    p.setPen(QPen(MetalDark, 1));
    p.drawLine(QPointF(6, 20), QPointF(18, 20));
    if (!label.isEmpty())
        letter(p, label, QRectF(4, 9, 20, 10), Outline, 7.5);
}

// Open and closed differ only in the lower label, which is a shade darker when open.
void floppy(QPainter& p, bool open)
{
    p.setPen(outlinePen());
    p.setBrush(QColor(64, 78, 110));
    QPainterPath body;
    body.moveTo(4, 4);
    body.lineTo(25, 4);
    body.lineTo(28, 7);
    body.lineTo(28, 28);
    body.lineTo(4, 28);
    body.closeSubpath();
    p.drawPath(body);
    p.setBrush(Metal);
    p.drawRect(QRectF(10, 4, 12, 8));
    p.setBrush(open ? Paper.darker(103) : Paper);
    p.drawRect(QRectF(8, 17, 16, 11));
}

// The hub is painted white, not cut out, so the background does not show through the middle.
void disc(QPainter& p)
{
    QRadialGradient shine(QPointF(16, 16), 13);
    shine.setColorAt(0, QColor(235, 235, 245));
    shine.setColorAt(0.6, QColor(190, 205, 230));
    shine.setColorAt(1, QColor(215, 190, 230));
    p.setPen(outlinePen());
    p.setBrush(shine);
    p.drawEllipse(QPointF(16, 16), 13, 13);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(16, 16), 3.5, 3.5);
}

// open lights the screen, while dimmed only lightens the case. The faded look of a dimmed machine
// comes from the opacity its caller sets beforehand.
void monitor(QPainter& p, bool open, bool dimmed)
{
    const QColor body = dimmed ? Metal.lighter(115) : Metal;
    p.setPen(outlinePen());
    p.setBrush(body);
    p.drawRoundedRect(QRectF(3, 4, 26, 19), 2, 2);
    p.setBrush(open ? QColor(90, 160, 230) : QColor(40, 70, 110));
    p.drawRect(QRectF(6, 7, 20, 13));
    p.setBrush(body);
    p.drawRect(QRectF(12, 23, 8, 3));
    p.drawRoundedRect(QRectF(8, 26, 16, 3), 1, 1);
}

void globe(QPainter& p)
{
    p.setPen(outlinePen());
    p.setBrush(QColor(110, 170, 230));
    p.drawEllipse(QPointF(16, 16), 12, 12);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(16, 16), 5, 12);
    p.drawLine(QPointF(4, 16), QPointF(28, 16));
    // At 6 units from the centre a circle of radius 12 is about 10.4 units wide to each side, so
    // lines from x 6 to 26 end just inside the rim.
    p.drawLine(QPointF(6, 10), QPointF(26, 10));
    p.drawLine(QPointF(6, 22), QPointF(26, 22));
}

// The mark is set at 15 units in a 24-unit tile, which suits a single character; longer text needs
// a smaller size.
void application(QPainter& p, const QString& mark)
{
    p.setPen(outlinePen());
    QLinearGradient shade(0, 4, 0, 28);
    shade.setColorAt(0, Accent.lighter(140));
    shade.setColorAt(1, Accent);
    p.setBrush(shade);
    p.drawRoundedRect(QRectF(4, 4, 24, 24), 6, 6);
    letter(p, mark, QRectF(4, 4, 24, 24), Qt::white, 15);
}

void package(QPainter& p)
{
    p.setPen(outlinePen());
    p.setBrush(QColor(196, 160, 112));
    p.drawRect(QRectF(4, 11, 24, 17));
    p.setBrush(QColor(220, 188, 140));
    QPainterPath lid;
    lid.moveTo(4, 11);
    lid.lineTo(8, 5);
    lid.lineTo(24, 5);
    lid.lineTo(28, 11);
    lid.closeSubpath();
    p.drawPath(lid);
    p.setPen(QPen(QColor(150, 110, 70), 2));
    p.drawLine(QPointF(16, 5), QPointF(16, 28));
}

// The kill button: a red stop sign with a white cross, pressed a little deeper in each
// frame so that the four frames read as one push.
void killFrame(QPainter& p, int frame)
{
    // frame runs from 0 to 3. The inset grows as 2.0, 3.2, 4.4, 5.6, so the sign shrinks from 28
    // to 20.8 units around the same centre, while the red darkens and the cross gets thinner along
    // with it.
    const double inset = 2.0 + frame * 1.2;
    QRectF box(inset, inset, Canvas - 2 * inset, Canvas - 2 * inset);
    QRadialGradient shade(box.center() - QPointF(3, 3), box.width() * 0.75);
    const QColor red = Alarm.darker(100 + frame * 12);
    shade.setColorAt(0, red.lighter(150));
    shade.setColorAt(1, red);
    p.setPen(QPen(red.darker(150), 1.2));
    p.setBrush(shade);
    QPolygonF octagon;
    for (int i = 0; i < 8; ++i) {
        // Starting at 22.5 degrees puts the corners beside the axes, which gives the sign flat
        // sides at the top, bottom, left and right; starting at 0 would stand it on a corner.
        const double angle = qDegreesToRadians(22.5 + 45.0 * i);
        octagon << box.center() + QPointF(std::cos(angle), std::sin(angle)) * (box.width() / 2);
    }
    p.drawPolygon(octagon);
    const double arm = box.width() * 0.22;
    cross(p, QRectF(box.center() - QPointF(arm, arm), box.center() + QPointF(arm, arm)), Qt::white,
          2.6 - frame * 0.3);
}

// A folder with a spinning dot: the frames of a directory being loaded.
void loadingFrame(QPainter& p, int frame)
{
    folder(p, false);
    // The y axis points down, so -90 degrees is the top and growing angles go clockwise. Frame 0
    // puts the dot at (16, 16), frame 1 at (20, 20), then bottom and left.
    const double angle = qDegreesToRadians(-90.0 + 90.0 * frame);
    const QPointF centre(16, 20);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        const double a = qDegreesToRadians(-90.0 + 90.0 * i);
        // Four faint dots mark the stops in each frame; the larger blue dot is painted afterwards
        // and covers the one whose turn it is.
        p.setBrush(QColor(255, 255, 255, 110));
        p.drawEllipse(centre + QPointF(std::cos(a), std::sin(a)) * 4.0, 1.6, 1.6);
    }
    p.setBrush(Accent);
    p.drawEllipse(centre + QPointF(std::cos(angle), std::sin(angle)) * 4.0, 2.2, 2.2);
}

void cursorArrow(QPainter& p)
{
    QPainterPath arrow;
    arrow.moveTo(4, 2);
    arrow.lineTo(4, 24);
    arrow.lineTo(10, 19);
    arrow.lineTo(14, 28);
    arrow.lineTo(18, 26);
    arrow.lineTo(14, 17);
    arrow.lineTo(21, 17);
    arrow.closeSubpath();
    // A white rim around black keeps the pointer visible on dark and on light backgrounds.
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(Qt::black);
    p.drawPath(arrow);
}

void plusBadge(QPainter& p)
{
    p.setPen(outlinePen(0.8));
    p.setBrush(Good);
    p.drawEllipse(QPointF(24, 24), 6, 6);
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(QPointF(21, 24), QPointF(27, 24));
    p.drawLine(QPointF(24, 21), QPointF(24, 27));
}

void lock(QPainter& p)
{
    p.setPen(QPen(Outline, 3));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from the right, so this is the
    // upper half. It ends at (23, 12) and (9, 12), where the two straight legs take over; they run
    // to y 15, and the body, painted last from y 14, hides their ends.
    p.drawArc(QRectF(9, 4, 14, 16), 0, 180 * 16);
    p.drawLine(QPointF(9, 12), QPointF(9, 15));
    p.drawLine(QPointF(23, 12), QPointF(23, 15));
    p.setPen(outlinePen());
    p.setBrush(QColor(222, 178, 60));
    p.drawRoundedRect(QRectF(6, 14, 20, 15), 2, 2);
}

void clockDigits(QPainter& p)
{
    // "0123456789:" side by side, one cell each: the clock of the status line. Drawn in
    // device pixels, since the strip is far wider than high.
    p.resetTransform();
    // The band's clip stays in force after the transform is reset, since it was fixed when it was
    // set. A strip of 110 x 16 pixels gives cells 10 wide and a font of 12 pixels; very low strips
    // keep at least 6. Whoever cuts out a digit must use the same eleven equal cells, with the
    // colon last.
    const double width = p.device()->width();
    const double height = p.device()->height();
    const double cell = width / 11.0;
    QFont font;
    font.setBold(true);
    font.setPixelSize(std::max(6, int(height * 0.8)));
    p.setFont(font);
    p.setPen(Outline);
    for (int i = 0; i < 11; ++i) {
        const QString glyph = i < 10 ? QString::number(i) : QStringLiteral(":");
        p.drawText(QRectF(i * cell, 0, cell, height), Qt::AlignCenter, glyph);
    }
}

// The table is filled once, at the first call, and is constant afterwards. To add an icon, add an
// entry here: names(), canDraw() and draw() all read this table.
const QHash<QString, Painter>& painters()
{
    static const QHash<QString, Painter> table = [] {
        QHash<QString, Painter> t;
        auto closedFolder = [](QPainter& p) { folder(p, false); };
        auto openFolder = [](QPainter& p) { folder(p, true); };
        t["folderimage"] = closedFolder;
        t["dir"] = closedFolder;
        t["openFolder"] = openFolder;
        t["homeFolder"] = [](QPainter& p) {
            folder(p, false);
            house(p, QRectF(11, 15, 10, 10), Qt::white);
        };
        t["openHomeFolder"] = [](QPainter& p) {
            folder(p, true);
            // The open front begins at y 15, so the house sits lower and is a little flatter than
            // on the closed folder.
            house(p, QRectF(12, 17, 10, 9), Qt::white);
        };
        t["Home_C"] = t["homeFolder"];
        t["openHome"] = t["openHomeFolder"];
        t["depositFolder"] = [](QPainter& p) {
            folder(p, false);
            p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(16, 15), QPointF(16, 24));
            p.drawLine(QPointF(12, 20), QPointF(16, 24));
            p.drawLine(QPointF(20, 20), QPointF(16, 24));
        };
        t["incomingFiles"] = [](QPainter& p) {
            folder(p, true);
            p.setPen(QPen(Accent, 2.4, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(17, 2), QPointF(17, 12));
            p.drawLine(QPointF(13, 8), QPointF(17, 12));
            p.drawLine(QPointF(21, 8), QPointF(17, 12));
        };
        t["badFolder"] = [](QPainter& p) {
            folder(p, false);
            cross(p, QRectF(11, 15, 10, 10), Alarm, 2.6);
        };
        t["linkfolder"] = [](QPainter& p) {
            folder(p, false);
            linkBadge(p);
        };
        t["package"] = [](QPainter& p) { package(p); };

        t["doc"] = [](QPainter& p) {
            page(p);
            textLines(p);
        };
        t["CFile"] = [](QPainter& p) {
            page(p);
            letter(p, QStringLiteral("C"), QRectF(7, 11, 19, 16), Accent, 12);
        };
        t["MFile"] = [](QPainter& p) {
            page(p);
            letter(p, QStringLiteral("M"), QRectF(7, 11, 19, 16), Good, 12);
        };
        t["scriptfile"] = [](QPainter& p) {
            page(p);
            letter(p, QStringLiteral("$_"), QRectF(7, 11, 19, 16), Outline, 10);
        };
        t["linkfile"] = [](QPainter& p) {
            page(p);
            textLines(p);
            linkBadge(p);
        };
        t["links"] = t["linkfile"];
        t["link_icon"] = [](QPainter& p) {
            // The last transform applies first: the badge's corner (2, 19) moves to (1, 4) and
            // doubles to (2, 8), its opposite corner ends at (24, 30). Swapping the two calls
            // would shift it by half as much.
            p.scale(2.0, 2.0);
            p.translate(-1, -15);
            linkBadge(p);
        };
        t["unknownlink"] = [](QPainter& p) {
            page(p, Paper.darker(104));
            // Smaller and higher than the question mark of the plain unknown page, because the
            // badge takes the lower left from y 19.
            letter(p, QStringLiteral("?"), QRectF(7, 8, 19, 14), MetalDark, 13);
            linkBadge(p);
        };
        auto unknown = [](QPainter& p) {
            page(p, Paper.darker(104));
            letter(p, QStringLiteral("?"), QRectF(7, 9, 19, 18), MetalDark, 15);
        };
        t["unknownIcon"] = unknown;
        t["defaultUnknownIcon"] = unknown;
        t["defaultUnixIcon"] = [](QPainter& p) {
            page(p);
            letter(p, QStringLiteral("sh"), QRectF(7, 11, 19, 16), Outline, 10);
        };
        t["multiple"] = [](QPainter& p) {
            p.translate(3, -1);
            page(p, Paper.darker(108));
            // Translations add up: the back sheet lies at (+3, -1), and this step brings the front
            // one to (0, +1), not to (-3, +2).
            p.translate(-3, 2);
            page(p);
            textLines(p);
        };

        t["nextapp"] = [](QPainter& p) { application(p, QStringLiteral("A")); };
        t["defaultAppIcon"] = t["nextapp"];
        t["mysteryApplication"] = [](QPainter& p) { application(p, QStringLiteral("?")); };
        t["KSMenuImage"] = [](QPainter& p) { application(p, QStringLiteral("K")); };

        t["winchester"] = [](QPainter& p) { drive(p, QString(), Metal, false); };
        t["openWinchester"] = [](QPainter& p) { drive(p, QString(), Metal, true); };
        t["winchesterFAT"] = [](QPainter& p) { drive(p, QStringLiteral("FAT"), Metal, false); };
        t["winchesterNTFS"] = [](QPainter& p) { drive(p, QStringLiteral("NTFS"), Metal, false); };
        t["scsi"] = [](QPainter& p) { drive(p, QStringLiteral("SCSI"), Metal.darker(110), false); };
        t["openScsi"] = [](QPainter& p) { drive(p, QStringLiteral("SCSI"), Metal.darker(110), true); };
        t["nfsMount"] = [](QPainter& p) {
            drive(p, QString(), QColor(150, 190, 230), false);
            letter(p, QStringLiteral("NET"), QRectF(4, 9, 20, 10), Outline, 7.5);
        };
        t["openNfsMount"] = [](QPainter& p) {
            drive(p, QString(), QColor(150, 190, 230), true);
            letter(p, QStringLiteral("NET"), QRectF(4, 9, 20, 10), Outline, 7.5);
        };
        t["floppy"] = [](QPainter& p) { floppy(p, false); };
        t["openFloppy"] = [](QPainter& p) { floppy(p, true); };
        t["CDROM"] = [](QPainter& p) { disc(p); };

        t["machine"] = [](QPainter& p) { monitor(p, false, false); };
        t["openMachine"] = [](QPainter& p) { monitor(p, true, false); };
        t["Unix_C"] = [](QPainter& p) {
            monitor(p, false, false);
            letter(p, QStringLiteral("$"), QRectF(6, 7, 20, 13), Qt::white, 10);
        };
        t["net"] = [](QPainter& p) { globe(p); };
        t["farseer"] = [](QPainter& p) { globe(p); };
        t["neighbor"] = [](QPainter& p) { monitor(p, false, false); };
        t["openNeighbor"] = [](QPainter& p) { monitor(p, true, false); };
        t["dimmedNeighbor"] = [](QPainter& p) {
            // Stays set for the whole monitor; paintInBands() restores the painter after each run,
            // so it does not reach the next band.
            p.setOpacity(0.45);
            monitor(p, false, true);
        };

        t["X"] = [](QPainter& p) { cross(p, QRectF(7, 7, 18, 18), Alarm, 4); };
        // Drawn with a heavier stroke than the plain cross so that it holds up when small: at 16
        // pixels, 5 units are 2.5 pixels.
        t["X_small"] = [](QPainter& p) { cross(p, QRectF(8, 8, 16, 16), Alarm, 5); };
        t["check"] = [](QPainter& p) { checkMark(p, Good, 4); };
        t["Dash"] = [](QPainter& p) { dash(p, 4); };
        t["Dash_small"] = [](QPainter& p) { dash(p, 5); };
        t["arrow"] = [](QPainter& p) {
            QPainterPath tip;
            tip.moveTo(10, 6);
            tip.lineTo(24, 16);
            tip.lineTo(10, 26);
            tip.closeSubpath();
            p.setPen(Qt::NoPen);
            p.setBrush(MetalDark);
            p.drawPath(tip);
        };
        t["plock"] = [](QPainter& p) { lock(p); };
        t["ro"] = [](QPainter& p) {
            p.setPen(outlinePen());
            p.setBrush(QColor(255, 236, 170));
            p.drawRoundedRect(QRectF(3, 8, 26, 16), 3, 3);
            letter(p, QStringLiteral("RO"), QRectF(3, 8, 26, 16), Outline, 11);
        };
        t["miniCompress"] = [](QPainter& p) {
            p.setPen(outlinePen());
            p.setBrush(QColor(196, 160, 112));
            p.drawRect(QRectF(6, 6, 20, 20));
            p.setPen(QPen(Outline, 2));
            for (double y = 8; y < 26; y += 4)
                p.drawLine(QPointF(15, y), QPointF(17, y + 2));
        };
        t["miniicon"] = [](QPainter& p) { application(p, QStringLiteral("K")); };
        t["computeSize"] = [](QPainter& p) {
            p.setPen(outlinePen());
            p.setBrush(Paper);
            p.drawRoundedRect(QRectF(5, 3, 22, 26), 3, 3);
            p.setBrush(QColor(170, 200, 170));
            p.drawRect(QRectF(8, 6, 16, 7));
            p.setBrush(Metal);
            // Nine keys at x 8, 14, 20 and y 15, 19.5, 24; the last ends at (24, 27), in line with
            // the display above and inside the case.
            for (int row = 0; row < 3; ++row)
                for (int col = 0; col < 3; ++col)
                    p.drawRect(QRectF(8 + col * 6, 15 + row * 4.5, 4, 3));
        };
        t["computeSizeD"] = [](QPainter& p) {
            p.setOpacity(0.4);
            // Looks up the enabled icon when drawn, not while the table is being built; calling
            // painters() during its own first initialisation would re-enter it. The opacity set
            // above carries over because that drawing sets none.
            painters().value(QStringLiteral("computeSize"))(p);
        };
        t["clockbits"] = [](QPainter& p) { clockDigits(p); };
        t["splitButton"] = [](QPainter& p) {
            p.setPen(QPen(MetalDark, 2));
            p.drawLine(QPointF(13, 6), QPointF(13, 26));
            p.drawLine(QPointF(19, 6), QPointF(19, 26));
        };
        t["hilite"] = [](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(Accent.red(), Accent.green(), Accent.blue(), 70));
            p.drawRoundedRect(QRectF(0.5, 0.5, Canvas - 1, Canvas - 1), 4, 4);
        };

        t["copyCursor"] = [](QPainter& p) {
            cursorArrow(p);
            plusBadge(p);
        };
        t["linkcursor"] = [](QPainter& p) {
            cursorArrow(p);
            // Moves the badge to x 14 to 25, beside the pointer's shaft, where it overlaps only
            // the pointer's lower end.
            p.translate(12, 0);
            linkBadge(p);
        };
        t["movingCursor1"] = [](QPainter& p) {
            page(p);
            textLines(p);
        };
        t["movingCursor2"] = [](QPainter& p) {
            // The same page as in movingCursor1, 1.5 units lower; its bottom edge at 30.5 still
            // fits the canvas.
            p.translate(0, 1.5);
            page(p);
            textLines(p);
        };

        for (int frame = 0; frame < 4; ++frame) {
            // Frames count from 0 but names from 1: Kill_1 to Kill_4 and loadDir1 to loadDir4.
            // frame is captured by value because the functions outlive the loop.
            t[QStringLiteral("Kill_%1").arg(frame + 1)] = [frame](QPainter& p) { killFrame(p, frame); };
            t[QStringLiteral("loadDir%1").arg(frame + 1)] = [frame](QPainter& p) { loadingFrame(p, frame); };
        }
        return t;
    }();
    return table;
}

} // namespace

// Sorted because a QHash gives its keys in no fixed order. The sort is by character code, so names
// with a capital come before those in lower case.
const QStringList& KSIconPainter::names()
{
    static const QStringList list = [] {
        QStringList all = painters().keys();
        all.sort();
        return all;
    }();
    return list;
}

// The match is exact, including case.
bool KSIconPainter::canDraw(const QString& name) { return painters().contains(name); }

// Returns a null pixmap for an unknown name or when either side of size is zero or less, so
// callers can test isNull(). The size need not be square; the drawing is then stretched.
QPixmap KSIconPainter::draw(const QString& name, const QSize& size)
{
    const auto found = painters().constFind(name);
    if (found == painters().cend() || size.isEmpty())
        return QPixmap();
    QPixmap pixmap(size);
    // A new QPixmap has undefined contents, and the shapes leave much of it uncovered.
    pixmap.fill(Qt::transparent);
    paintInBands(pixmap, Canvas, *found);
    return pixmap;
}

// canvas is the side of the square coordinate space that drawing uses. drawing runs once for each
// band: a picture 48 pixels high takes 12 runs at a scale of 1.5, and one 18 high takes 5, the
// last band reaching past the edge.
void KSIconPainter::paintInBands(QPixmap& picture, double canvas, const std::function<void(QPainter&)>& drawing)
{
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Drawn in bands of a few rows: a fill of many spans is handed by Qt's raster engine to
    // its own thread pool, whose hand-over the thread sanitizer cannot follow; a picture
    // this small gains nothing from it.
    const QSize size = picture.deviceIndependentSize().toSize();
    for (int top = 0; top < size.height(); top += BandRows) {
        painter.save();
        // The clip is set before the scale so that it counts in picture pixels. After scaling, the
        // same rectangle would be stretched and the bands would overlap, painting half-transparent
        // parts more than once.
        painter.setClipRect(QRect(0, top, size.width(), BandRows));
        painter.scale(size.width() / canvas, size.height() / canvas);
        drawing(painter);
        // Undoes the clip, the scale and whatever the drawing changed, such as opacity,
        // translation or a reset transform, so that each band starts alike.
        painter.restore();
    }
}
