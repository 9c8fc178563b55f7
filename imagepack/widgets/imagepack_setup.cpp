/*
 * Registers two callbacks with the image pack: each reported message opens an error box, and the
 * depth query reads the screen's bits per pixel on every call.
 */
#include "imagepack_setup.h"

#include "application.h"
#include "environment.h"
#include "screen.h"

void ConnectImagePackToPlatform() {
    ip::setErrorSink(
        [](const QString& message) { ShowMessageBox(QStringLiteral("Error"), message, MB_ICONERROR); });
    ip::setScreenBitsProvider([] { return Screen->BitsPerPixel(); });
}
