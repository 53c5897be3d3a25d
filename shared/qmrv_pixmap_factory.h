// Pictures from the program's resources (folder ":/images/"), scaled copies
// kept in Qt's global pixmap cache; a value that hands out square-bounded
// scaled copies of one picture; and recolouring a picture so that its shape
// reads well on a given background.
#pragma once

#include <QColor>
#include <QObject>
#include <QPixmap>
#include <QString>

#include <memory>

class QmrvPixmapFactory : public QObject
{
public:
    // The single factory, made on first use with the application object as
    // parent. Call it from the GUI thread.
    static QmrvPixmapFactory *instance();

    // The picture at path scaled smoothly to width, cached under
    // "PixmapFactory_<path>_<width>"; a missing picture is null, cached too.
    QPixmap pixmapForWidth(const QString &path, int width) const;
    // ":/images/<size>_<name>.png" scaled to width (to size without width).
    QPixmap icon(const QString &name, int size, int width) const;
    QPixmap icon(const QString &name, int size) const;
    // ":/images/<name>" as it is, not cached.
    QPixmap pixmap(const QString &name) const;
    // ":/images/<name>" scaled to width, cached.
    QPixmap pixmap(const QString &name, int width) const;

private:
    explicit QmrvPixmapFactory(QObject *parent);
};

// The colour a picture is drawn in to stand out on color: a third of its
// brightness on light colours, white on dark ones.
QColor contrastColor(const QColor &color);
// pixmap's shape filled with contrastColor(background). Results are kept in
// a process-wide cache of at most contrastPixmapCacheLimit entries, the
// oldest dropped first.
QPixmap contrastPixmap(const QPixmap &pixmap, const QColor &background);
constexpr int contrastPixmapCacheLimit = 256;

class QmrvScalablePixmapPrivate;

// One picture and its scaled copies; copies of the value copy the picture
// and the copies made so far.
class QmrvScalablePixmap
{
public:
    QmrvScalablePixmap();
    QmrvScalablePixmap(const QmrvScalablePixmap &other);
    QmrvScalablePixmap &operator=(const QmrvScalablePixmap &other);
    ~QmrvScalablePixmap();

    void setPixmap(const QPixmap &pixmap);
    // The picture scaled smoothly to fit a size x size square, keeping its
    // aspect ratio; null without a picture. scaled() makes a new one every
    // time, cachedScaled() keeps one per size.
    QPixmap scaled(int size) const;
    QPixmap cachedScaled(int size) const;

private:
    std::unique_ptr<QmrvScalablePixmapPrivate> d;
};
