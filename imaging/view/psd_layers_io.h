#pragma once

// Lets the I/O component load PSD layers into a view and save a view's layers.
void QxInstallPsdLayerHooks();
// Only what needs no view: a single layer's transparency becomes the picture's alpha when a PSD file is loaded
// into a bare bitmap. The PSD codec installs it as it registers, so a process that never makes a view gets it.
void QxInstallPsdLoneLayerHook();
