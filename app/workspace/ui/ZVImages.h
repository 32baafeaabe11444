// The application's own images (SVG in resources/ZarvoApp), by the names the window
// chrome and the status cell use ("toolbar_run", "bar_header_body", ...). A missing image
// draws nothing and answers a null icon, so the views still work without it.
#pragma once

#include <QCursor>
#include <QIcon>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

namespace ZVImages {

bool exists(const QString &name);
// Its natural size in points; empty when missing.
QSizeF size(const QString &name);
// Drawn stretched over `target`.
void draw(QPainter &painter, const QString &name, const QRectF &target);
QIcon icon(const QString &name);
// A 16 × 16 cursor drawn from the image, with its hot spot there.
QCursor cursor(const QString &name, int hotX, int hotY);
// The row icon of an entry's image name ("entry_file", "entry_folder", "entry_group",
// "entry_server"): the desktop theme's icon, or the style's.
QIcon entryIcon(const QString &image);

} // namespace ZVImages
