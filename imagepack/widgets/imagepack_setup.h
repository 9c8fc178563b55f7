// Wires the image pack's core to the platform: its error boxes and the screen's depth.
#pragma once

void ConnectImagePackToPlatform();
