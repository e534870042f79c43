#include "app/FingerPictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kSize = 32;

// Drawn in logical pixels on as many device pixels as the screen has for them, so that a
// scaled screen shows the picture sharp.
QPixmap blank(qreal ratio)
{
    QPixmap picture(QSize(kSize, kSize) * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    return picture;
}

// A whorl of broken concentric ridges about (cx, cy).
void drawWhorl(QPainter& p, QPointF centre, double radius, const QColor& colour, double width)
{
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    int ring = 0;
    for (double r = radius * 0.22; r <= radius; r += radius * 0.2, ++ring) {
        const QRectF box(centre.x() - r * 0.8, centre.y() - r, r * 1.6, r * 2);
        // Each ridge leaves a gap at a different place, as a print's ridges do.
        const int gapStart = (ring * 97) % 360;
        p.drawArc(box, (gapStart + 40) * 16, 300 * 16);
    }
}

QPixmap waitingPicture(qreal ratio)
{
    QPixmap picture = blank(ratio);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor lightBlue(110, 180, 240);
    // The lower half paler: the scan has not reached it.
    p.setClipRect(0, 0, kSize, kSize / 2);
    drawWhorl(p, {16, 16}, 11, lightBlue, 1.6);
    p.setClipRect(0, kSize / 2, kSize, kSize / 2);
    drawWhorl(p, {16, 16}, 11, QColor(110, 180, 240, 110), 1.6);
    p.setClipping(false);
    // Four corner brackets of the scanner frame.
    p.setPen(QPen(QColor(60, 130, 210), 2, Qt::SolidLine, Qt::SquareCap));
    const int a = 2;
    const int b = kSize - 3;
    const int arm = 7;
    p.drawPolyline(QPolygon({QPoint(a, a + arm), QPoint(a, a), QPoint(a + arm, a)}));
    p.drawPolyline(QPolygon({QPoint(b - arm, a), QPoint(b, a), QPoint(b, a + arm)}));
    p.drawPolyline(QPolygon({QPoint(a, b - arm), QPoint(a, b), QPoint(a + arm, b)}));
    p.drawPolyline(QPolygon({QPoint(b - arm, b), QPoint(b, b), QPoint(b, b - arm)}));
    // The scan line.
    p.fillRect(QRect(4, 15, kSize - 8, 2), QColor(20, 80, 180));
    return picture;
}

QPixmap readOkPicture(qreal ratio)
{
    QPixmap picture = blank(ratio);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    drawWhorl(p, {16, 16}, 9, QColor(150, 220, 150, 150), 1.4);
    p.setPen(QPen(QColor(40, 200, 60), 2.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(2.5, 2.5, 27, 27), 6, 6);
    return picture;
}

QPixmap errorPicture(qreal ratio)
{
    QPixmap picture = blank(ratio);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, kSize);
    fill.setColorAt(0, QColor(220, 30, 40));
    fill.setColorAt(1, QColor(245, 120, 160));
    p.setPen(QPen(QColor(110, 10, 20), 1.5));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 6, 6);
    // A round print: the rings as circles.
    p.setPen(QPen(QColor(255, 215, 225), 1.4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    int ring = 0;
    for (double r = 2.5; r <= 10; r += 2.2, ++ring)
        p.drawArc(QRectF(16 - r, 16 - r, 2 * r, 2 * r), ((ring * 113) % 360 + 30) * 16, 310 * 16);
    return picture;
}

} // namespace

std::array<QPixmap, 3> drawFingerPictures(qreal ratio)
{
    return {waitingPicture(ratio), readOkPicture(ratio), errorPicture(ratio)};
}

QString statusPictureName(int picture)
{
    static const std::array<QString, 3> names{QStringLiteral("Status: aguardando o dedo no leitor"),
                                              QStringLiteral("Status: digital lida"),
                                              QStringLiteral("Status: iniciando, tempo esgotado ou erro")};
    return names.at(std::size_t(picture));
}
