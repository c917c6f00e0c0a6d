#pragma once
// The program's pictures are SVG drawings compiled into its resources; these render them at the sizes
// the widgets show.

#include <QIcon>
#include <QPixmap>
#include <QString>

// The drawing at Path rendered into a transparent pixmap of Width x Height; a null pixmap when the
// resource is missing or not a valid drawing.
QPixmap SvgPixmap(const QString& Path, int Width, int Height);

// The drawing at Path as an icon for menus and buttons (16 and 32 pixels).
QIcon SvgIcon(const QString& Path);
