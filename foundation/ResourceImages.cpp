#include "ResourceImages.h"

#include <QPainter>
#include <QSvgRenderer>

// The resources live in a static library, whose registration code the linker drops unless something
// calls it; Q_INIT_RESOURCE must be used outside any namespace.
static void InitFoundationResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(foundation);
        return true;
    }();
    (void)done;
}

QPixmap SvgPixmap(const QString& Path, int Width, int Height)
{
    InitFoundationResources();
    QSvgRenderer renderer(Path);
    if (!renderer.isValid())
        return {};
    QPixmap pixmap(Width, Height);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, Width, Height));
    return pixmap;
}

QIcon SvgIcon(const QString& Path)
{
    QIcon icon;
    for (int size : {16, 32}) {
        const QPixmap p = SvgPixmap(Path, size, size);
        if (!p.isNull())
            icon.addPixmap(p);
    }
    return icon;
}
