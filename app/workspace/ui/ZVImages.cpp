/*
 * Draws SVG images from the Qt resources by name, and wraps them as icons and cursors. exists(),
 * size() and draw() go through one cache of renderers, and icon() and cursor() build on them, so a
 * name is parsed once and later uses only render. The cache has no lock and the code paints
 * pixmaps, so calls belong on the GUI thread. entryIcon() stands apart and takes its pictures from
 * the desktop theme or the widget style.
 */
#include "ZVImages.h"

#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QSvgRenderer>

#include <memory>

namespace {

QString resourcePath(const QString &name)
{
    return QStringLiteral(":/ZarvoApp/") + name;
}

// Renderers are kept: the status cell draws an image per visible row and repaint.
QSvgRenderer *renderer(const QString &name)
{
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        auto r = std::make_shared<QSvgRenderer>(resourcePath(name));
        // An invalid image is stored as null, so a missing name costs one failed load and not one
        // per repaint.
        it = cache.insert(name, r->isValid() ? r : nullptr);
    }
    // The cache keeps ownership and drops no entry, so callers may use the pointer but must not
    // delete it.
    return it->get();
}

// Sharp at every device pixel ratio, where a fixed pixmap would blur.
class SvgIconEngine : public QIconEngine {
public:
    explicit SvgIconEngine(QString name) : m_name(std::move(name)) {}
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        if (mode == QIcon::Disabled)
            painter->setOpacity(0.4);
        ZVImages::draw(*painter, m_name, rect);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(), size), mode, state);
        return pm;
    }
    QIconEngine *clone() const override { return new SvgIconEngine(m_name); }

private:
    QString m_name;
};

} // namespace

namespace ZVImages {

bool exists(const QString &name)
{
    return renderer(name) != nullptr;
}

QSizeF size(const QString &name)
{
    QSvgRenderer *r = renderer(name);
    return r ? QSizeF(r->defaultSize()) : QSizeF();
}

void draw(QPainter &painter, const QString &name, const QRectF &target)
{
    if (QSvgRenderer *r = renderer(name))
        r->render(&painter, target);
}

QIcon icon(const QString &name)
{
    return exists(name) ? QIcon(new SvgIconEngine(name)) : QIcon();
}

// An image name outside the table gives a null icon.
QIcon entryIcon(const QString &image)
{
    static const struct {
        const char *image;
        const char *theme;
        QStyle::StandardPixmap fallback;
    } kIcons[] = {{"entry_file", "audio-x-generic", QStyle::SP_FileIcon},
                  {"entry_folder", "folder", QStyle::SP_DirIcon},
                  {"entry_group", "folder-open", QStyle::SP_DirOpenIcon},
                  {"entry_server", "network-server", QStyle::SP_DriveNetIcon}};
    for (const auto &i : kIcons)
        if (image == QLatin1String(i.image))
            return QIcon::fromTheme(QLatin1String(i.theme), QApplication::style()->standardIcon(i.fallback));
    return {};
}

} // namespace ZVImages

QCursor ZVImages::cursor(const QString &name, int hotX, int hotY)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the pixmap before the
        // cursor takes it.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter, name, QRectF(0, 0, 16, 16));
    }
    return QCursor(pixmap, hotX, hotY);
}
