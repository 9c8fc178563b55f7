// What honouring an embedded ICC profile costs, against the same picture untagged in the same run:
//   ColorManaged_Open/<tagged>     the image pack's open (MultiImageModel::setImageName) of a 6000 x 4000
//                                  JPEG, untagged (0) or with an Adobe RGB profile (1)
//   ColorManaged_Paint/<tagged>/<fit>   one paint of a 1920 x 1080 image control showing that picture at
//                                  natural size (fit 0) or fitted to the control, as the full-screen view
//                                  shows it (fit 1); painted again as it was (paint 0), as the first paint
//                                  of a picture just shown (paint 1), or after a drag (paint 2)
// The figures that matter are the ratio of the opens and the difference of the paints. Runs on Qt's
// offscreen platform:
//   QT_QPA_PLATFORM=offscreen build/bench/bench_color_managed
#include "photo_like.h"

#include "colorprofile.h"
#include "core/io/codec.h"
#include "core/multiimage.h"
#include "tpmultiimage.h"

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

QByteArray adobe() {
    QFile file(QStringLiteral("/usr/share/color/icc/colord/AdobeRGB1998.icc"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString photo(bool tagged) {
    const QString path =
        folder().filePath(tagged ? QStringLiteral("tagged.jpg") : QStringLiteral("plain.jpg"));
    if (!QFile::exists(path)) {
        QImage picture = bench::photoLike(6000, 4000);
        if (tagged) ip::setIccProfile(picture, adobe());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        ip::EncodeOptions options;
        options.jpegQuality = 90;
        ip::codecForExtension(u".JPG")->encode(picture, file, options);
    }
    return path;
}

void ColorManaged_Open(benchmark::State& state) {
    const QString path = photo(state.range(0) != 0);
    ip::MultiImageModel model;
    model.ILUndo = false;
    for (auto _ : state) {
        state.PauseTiming();
        model.setPicture(QImage());
        state.ResumeTiming();
        model.setImageName(path);
        benchmark::DoNotOptimize(model.picture().constBits());
    }
    if (state.range(0) && ip::iccProfileOf(model.picture()).isEmpty())
        state.SkipWithError("profile not read");
}

// How a paint comes: 0 the same view again (an expose), 1 the first paint of a picture just shown, 2 the
// paint after a drag by 48 x 36 pixels (natural size only: a fitted picture cannot be dragged).
enum PaintKind { kAgain = 0, kFirst = 1, kDragged = 2 };

void drag(TPMultiImage& control, QPointF from, QPointF to) {
    QMouseEvent press(QEvent::MouseButtonPress, from, from, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, to, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, to, to, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&control, &press);
    QCoreApplication::sendEvent(&control, &move);
    QCoreApplication::sendEvent(&control, &release);
}

void ColorManaged_Paint(benchmark::State& state) {
    static QImage plain = bench::photoLike(6000, 4000);
    QImage picture = plain;
    if (state.range(0)) ip::setIccProfile(picture, adobe());
    // The same pixels under another key: showing it anew is a first paint, with nothing kept.
    QImage other = picture.copy();
    TPMultiImage control;
    control.resize(1920, 1080);
    if (state.range(1)) {
        control.SetStretchRatio(true);
        control.SetScaleFactor(1080.0 / 4000);
    }
    control.setPicture(picture);
    QImage target(1920, 1080, QImage::Format_RGB32);
    control.render(&target); // the transform and the buffers are made once per picture
    bool flip = false;
    for (auto _ : state) {
        if (state.range(2) != kAgain) {
            state.PauseTiming();
            if (state.range(2) == kFirst)
                control.setPicture(flip ? picture : other);
            else
                drag(control, flip ? QPointF(600, 500) : QPointF(648, 536),
                     flip ? QPointF(648, 536) : QPointF(600, 500));
            flip = !flip;
            state.ResumeTiming();
        }
        control.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}

} // namespace

BENCHMARK(ColorManaged_Open)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(ColorManaged_Paint)
    ->ArgNames({"tagged", "fit", "paint"})
    ->ArgsProduct({{0, 1}, {0, 1}, {kAgain, kFirst}})
    ->Args({0, 0, kDragged})
    ->Args({1, 0, kDragged})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
