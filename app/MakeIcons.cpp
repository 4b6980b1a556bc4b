// Renders the application's SVG icon into PNG files of the usual icon sizes, for the icon theme:
// zv-make-icons ICON.svg FOLDER writes FOLDER/SIZExSIZE/apps/zorvik-icq.png.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zv-make-icons ICON.svg FOLDER\n");
    return 2;
  }
  // Must be set before QGuiApplication is made, which picks its platform plugin then; with
  // "offscreen" the tool runs without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
  if (!svg.isValid()) {
    std::fprintf(stderr, "zv-make-icons: cannot read %s\n", argv[1]);
    return 1;
  }
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the background has to be cleared before drawing.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    // Drawing is finished before the image is saved.
    painter.end();
    // arg() replaces both %1 marks: 48 gives "/48x48/apps".
    const QString dir = QString::fromLocal8Bit(argv[2]) + QStringLiteral("/%1x%1/apps").arg(size);
    // Succeeds for an existing folder too; a failure shows up in the save below.
    QDir().mkpath(dir);
    if (!image.save(dir + QStringLiteral("/zorvik-icq.png"))) {
      std::fprintf(stderr, "zv-make-icons: cannot write into %s\n", qPrintable(dir));
      return 1;
    }
  }
  return 0;
}
