// Tinted copies of images, as selected and pressed forms of small pictures are made.
#pragma once

#include <QColor>
#include <QImage>

// A copy of the image with `tint` laid over its opaque parts: each pixel's colour moves
// towards the tint by the tint's alpha, and keeps its own alpha (transparent pixels stay
// transparent). Keeps the device pixel ratio; a null image gives a null image.
QImage tintedImage(const QImage &image, const QColor &tint);
