#include "VLTintedImage.h"

#include <QPainter>

QImage tintedImage(const QImage &image, const QColor &tint)
{
    if (image.isNull())
        return {};
    QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    // Source-atop: the tint covers only what the image covers, in the image's own alpha.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(QRectF(QPointF(0, 0), result.deviceIndependentSize()), tint);
    painter.end();
    return result;
}
