// The member file readers (encoding detection, CSV, vCard) over hostile files of 1×, 4× and
// 16× a base size, for each shape that once took more than linear time or dropped cards: the
// time of each size against the 1× file of the same shape, measured in the same run. A
// reader that is linear in the file's size shows ratios near 4 and 16.

#include "lindora/formats/member_import.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>

using namespace lindora;

namespace {

struct Shape {
    const char* name;
    // The file for a size factor (1, 4, 16).
    std::function<QByteArray(int)> file;
};

constexpr int BASE = 20000; // lines of the 1× file

QByteArray repeated(const QByteArray& piece, int times) {
    QByteArray bytes;
    bytes.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i)
        bytes += piece;
    return bytes;
}

QByteArray joined(std::initializer_list<QByteArray> parts) {
    QByteArray bytes;
    for (const QByteArray& part : parts)
        bytes.append(part);
    return bytes;
}

// The best of three: the figure least disturbed by the other work on the machine.
double milliseconds(const QByteArray& data) {
    double best = 1e300;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        // A file refused as a whole is an outcome too: the time until the refusal counts.
        try {
            const MemberImport import(data);
            if (import.headers().isEmpty())
                std::fprintf(stderr, "no columns read\n");
        } catch (const std::exception&) {
        }
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        best = std::min(best, ms);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QList<Shape> shapes = {
        {"vCard: quoted-printable line without a colon, soft breaks",
         [](int f) {
             return joined({"BEGIN:VCARD\r\nFN:Anna\r\nNOTE;ENCODING=QUOTED-PRINTABLE=\r\n",
                            repeated("abc=3Ddef=\r\n", BASE * f), "x\r\nEND:VCARD\r\n"});
         }},
        {"vCard: one value folded over many lines",
         [](int f) {
             return joined({"BEGIN:VCARD\r\nFN:Anna\r\nNOTE:x\r\n",
                            repeated(" Fortsetzung\r\n", BASE * f), "END:VCARD\r\n"});
         }},
        {"vCard: cards begun inside each other, none ended",
         [](int f) {
             return repeated("BEGIN:VCARD\r\nFN:Anna Berg\r\nBDAY:1985-03-05\r\n", BASE * f / 3);
         }},
        {"vCard: many small cards",
         [](int f) {
             return repeated("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anna Berg\r\nBDAY:1985-03-05\r\n"
                             "END:VCARD\r\n",
                             BASE * f / 5);
         }},
        {"CSV: a quote never closed",
         [](int f) {
             return joined({"Name,Geburtstag\r\n\"Anna,", repeated("x,y\r\n", BASE * f)});
         }},
        {"CSV: one line of many fields",
         [](int f) {
             return joined({"Name,Geburtstag\r\n", repeated("a,", BASE * f * 4), "\r\n"});
         }},
        {"CSV: doubled quotes in one field",
         [](int f) {
             return joined(
                 {"Name,Geburtstag\r\n\"", repeated("\"\"", BASE * f * 4), "\",1.1.\r\n"});
         }},
        {"CSV: UTF-8 with a stray Windows-1252 byte in every other line",
         [](int f) {
             return joined(
                 {"Name;Geburtstag\r\n",
                  repeated("J\xc3\xbcrgen M\xc3\xbcller;05.03.1985\r\nGr\xfc\xdf;1.1.\r\n",
                           BASE * f / 2)});
         }},
    };
    std::printf("%-62s %10s %10s %10s %7s %7s\n", "shape", "1x ms", "4x ms", "16x ms", "4x/1x",
                "16x/1x");
    for (const Shape& shape : shapes) {
        const double one = milliseconds(shape.file(1));
        const double four = milliseconds(shape.file(4));
        const double sixteen = milliseconds(shape.file(16));
        std::printf("%-62s %10.1f %10.1f %10.1f %7.2f %7.2f\n", shape.name, one, four, sixteen,
                    four / one, sixteen / one);
    }
    return 0;
}
