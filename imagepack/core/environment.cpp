/*
 * Holds the installed error sink and screen-depth provider in function-local statics, built on
 * first use; until one is set, errors go to stderr and the depth is 32.
 */
#include "environment.h"

#include <cstdio>

namespace ip {

namespace {
ErrorSink& errorSink() {
    static ErrorSink sink;
    return sink;
}
ScreenBitsProvider& screenBits() {
    static ScreenBitsProvider provider;
    return provider;
}
} // namespace

void setErrorSink(ErrorSink sink) {
    errorSink() = std::move(sink);
}

void reportError(const QString& message) {
    if (errorSink())
        errorSink()(message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

void setScreenBitsProvider(ScreenBitsProvider provider) {
    screenBits() = std::move(provider);
}

int screenBitsPerPixel() {
    return screenBits() ? screenBits()() : 32;
}

} // namespace ip
