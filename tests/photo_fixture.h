#pragma once

// A picture that behaves like a camera's photo for the encoders: smooth light, edges and the
// sensor's fine noise, saved as JPEG at a camera's quality. Flat test colours would make any
// photo look small.

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QString>
#include <algorithm>
#include <cmath>

namespace lindora::test {

inline QImage photo_like_image(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator noise(4711);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const double fy = double(y) / height;
        for (int x = 0; x < width; ++x) {
            const double fx = double(x) / width;
            const double light = 0.5 + 0.35 * std::sin(fx * 7.0 + fy * 3.0) * std::cos(fy * 5.0);
            // Leaves against a sky: a band of finer structure in the lower half.
            const double detail =
                fy > 0.45 ? 0.18 * std::sin(fx * 180.0) * std::sin(fy * 140.0) : 0.0;
            const int grain = int(noise.bounded(17)) - 8;
            const auto channel = [&](double base) {
                return std::clamp(int(255.0 * std::clamp(base, 0.0, 1.0)) + grain, 0, 255);
            };
            line[x] = qRgb(channel(light * 0.9 + detail), channel(light + detail * 0.5),
                           channel(0.35 + light * 0.5 - detail));
        }
    }
    return image;
}

// A JPEG of a photo; quarter_turn adds the orientation mark of a camera held upright
// (EXIF orientation 6: turn 90 degrees clockwise to show).
inline bool write_photo(const QString& path, int width, int height, bool quarter_turn = false,
                        int quality = 92) {
    QImageWriter writer(path, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(photo_like_image(width, height)))
        return false;
    if (!quarter_turn)
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray data = file.readAll();
    file.close();
    // APP1 with a big-endian TIFF header and one IFD entry: Orientation (0x0112) = 6.
    const QByteArray tiff = QByteArray("MM\x00\x2a\x00\x00\x00\x08", 8) +
                            QByteArray("\x00\x01", 2) +
                            QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00", 12) +
                            QByteArray("\x00\x00\x00\x00", 4);
    const QByteArray payload = QByteArray("Exif\x00\x00", 6) + tiff;
    const int length = int(payload.size()) + 2;
    QByteArray app1("\xff\xe1", 2);
    app1.append(char(length >> 8)).append(char(length & 0xff)).append(payload);
    data.insert(2, app1);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(data) == data.size();
}

} // namespace lindora::test
