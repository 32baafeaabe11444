// A small window that drags the files named on its command line as text/uri-list, as a
// file manager does: a press in the window starts the drag; the program ends when the
// drag does, printing "dropped" or "refused", and lingers a few seconds: the target reads
// the files from the source when the drop lands.
#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

class Source : public QLabel {
public:
    explicit Source(QList<QUrl> urls) : QLabel(QStringLiteral("drag me")), m_urls(std::move(urls))
    {
        setWindowTitle(QStringLiteral("zvdragsource"));
        setAlignment(Qt::AlignCenter);
        resize(160, 80);
    }

protected:
    void mousePressEvent(QMouseEvent *) override { m_pressed = true; }
    void mouseMoveEvent(QMouseEvent *) override
    {
        if (!m_pressed)
            return;
        m_pressed = false;
        auto *drag = new QDrag(this);
        auto *mime = new QMimeData;
        mime->setUrls(m_urls);
        drag->setMimeData(mime);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        std::printf("%s\n", action == Qt::IgnoreAction ? "refused" : "dropped");
        std::fflush(stdout);
        QTimer::singleShot(3000, qApp, &QApplication::quit);
    }

private:
    QList<QUrl> m_urls;
    bool m_pressed = false;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QList<QUrl> urls;
    for (int i = 1; i < argc; ++i)
        urls.append(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i])));
    Source source(urls);
    source.move(1000, 600);
    source.show();
    return app.exec();
}
